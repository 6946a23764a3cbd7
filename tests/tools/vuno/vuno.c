// vuno: a virtual Arduino Uno for tests. An ATmega328P (simavr) runs the Uno's bootloader with UART0 on a
// pseudo-terminal, so real avrdude uploads to it and the uploaded sketch then prints on the same port.
//
//   vuno [-b bootloader.hex] [-a preload.hex] [-f flash.bin] [-l link] [-o uart.log] [--no-reset-on-open] [-v]
//        [--silent-after N] [--unplug-after N] [--flip-signature] [--blank-signature] [--reset-delay MS]
//        [--pty-number N]
//
// Prints "PTY /dev/pts/N" once the port exists, ends on SIGTERM or SIGINT (an unplug: the port and its
// link go). With -f the flash outlives the process, as a real chip's does across a power cycle: read from
// the file at power-on when it exists, written back to it at the end.
//
// Faults of real boards, counted in bytes the client sent since it opened the port:
//   --silent-after N   the board stops answering after N bytes (the USB-serial chip stays, the MCU does
//                      not answer: a brown-out, a loose wire) until the port is opened again;
//   --unplug-after N   the board is unplugged after N bytes;
//   --flip-signature   the bootloader's device signature comes back with its last bit flipped (another
//                      chip);
//   --blank-signature  the bootloader's device signature comes back as zeros (a wiring fault: the chip's
//                      answers never reach the port);
//   --reset-delay MS   the board stays in reset for MS milliseconds after each open (a slow reset).
//
// --pty-number N gives the port the terminal number N when it is free, as a USB board plugged back into
// its socket gets its device number back: a caller that kept the old terminal's number taken while the
// board was unplugged (by holding its slave open) frees it just before.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <limits.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <avr_uart.h>
#include <parts/uart_pty.h>
#include <sim_avr.h>
#include <sim_hex.h>
#include <sim_io.h>
#include <sim_time.h>

// The two byte queues this tool reads directly: the UART's receive buffer and the terminal's input.
DEFINE_FIFO(uint8_t, uart_fifo);
DEFINE_FIFO(uint8_t, uart_pty_fifo);

#ifndef VUNO_DEFAULT_BOOTLOADER
#define VUNO_DEFAULT_BOOTLOADER ""
#endif

enum {
    k_frequency = 16000000,
    k_boot_start = 0x7E00,  // optiboot's section; its reset vector stands in for the BOOTRST fuse
    k_mcusr = 0x54,         // data address of MCUSR
    k_extrf = 1 << 1,
    k_steps_per_check = 4096,
    k_pump_usec = 50,
    k_ubrr0l = 0xC4,  // data addresses of the UART's speed registers
    k_ubrr0h = 0xC5,
    k_ucsr0a = 0xC0,
    k_u2x0 = 1 << 1,
    k_checks_per_speed_look = 64,
};

// Exported by libsimavrparts but missing from its header.
avr_cycle_count_t uart_pty_flush_timer(struct avr_t* avr, avr_cycle_count_t when, void* param);

static volatile sig_atomic_t g_stop = 0;

enum { k_stk_read_sign = 0x75, k_crc_eop = 0x20, k_sign_answer_length = 4 };

struct vuno {
    avr_t* avr;
    avr_uart_t* uart;
    avr_irq_t* uart_input;
    uart_pty_t pty;
    int slave;  // kept open so the terminal never hangs up between clients
    int watch;
    int clients;
    int reset_on_open;
    int reset_pending;
    long client_speed;  // baud; 0 when unknown
    int log_fd;
    // The faults asked for, and where the current client stands.
    unsigned long silent_after;  // 0: never
    unsigned long unplug_after;  // 0: never
    int flip_signature;
    int blank_signature;
    long reset_delay_ms;
    unsigned long client_bytes;
    int silent;
    uint8_t last_input;
    int signature_countdown;  // answer bytes until the signature's last one
    struct timespec held_until;
    uint8_t log_buffer[4096];
    size_t log_length;
    // Pacing: the wall-clock instant that corresponds to `base_cycle`.
    struct timespec base_time;
    avr_cycle_count_t base_cycle;
};

static void on_signal(int signal_number) {
    (void)signal_number;
    g_stop = 1;
}

static int64_t elapsed_ns(const struct timespec* from, const struct timespec* to) {
    return (int64_t)(to->tv_sec - from->tv_sec) * 1000000000 + (to->tv_nsec - from->tv_nsec);
}

static void rebase_pacing(struct vuno* board) {
    clock_gettime(CLOCK_MONOTONIC, &board->base_time);
    board->base_cycle = board->avr->cycle;
}

// Sleeps while the simulation is ahead of the wall clock; when it is behind, it moves the base instead of
// running faster to catch up.
static void pace(struct vuno* board) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t simulated = (int64_t)((board->avr->cycle - board->base_cycle) * 1000000000ull / k_frequency);
    const int64_t real = elapsed_ns(&board->base_time, &now);
    if (simulated - real > 1000000) {
        const int64_t ahead = simulated - real;
        const struct timespec pause = {.tv_sec = ahead / 1000000000, .tv_nsec = ahead % 1000000000};
        nanosleep(&pause, NULL);
    } else if (real - simulated > 20000000) {
        rebase_pacing(board);
    }
}

static void flush_log(struct vuno* board) {
    size_t done = 0;
    while (board->log_fd >= 0 && done < board->log_length) {
        const ssize_t written = write(board->log_fd, board->log_buffer + done, board->log_length - done);
        if (written <= 0) {
            break;
        }
        done += (size_t)written;
    }
    board->log_length = 0;
}

static long speed_value(speed_t speed) {
    static const struct {
        speed_t code;
        long baud;
    } k_speeds[] = {{B1200, 1200},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},
                    {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
                    {B230400, 230400}, {B460800, 460800}, {B500000, 500000}, {B921600, 921600},
                    {B1000000, 1000000}};
    for (size_t i = 0; i < sizeof k_speeds / sizeof k_speeds[0]; ++i) {
        if (k_speeds[i].code == speed) {
            return k_speeds[i].baud;
        }
    }
    return 0;
}

// The speed the client set on the port, looked at now and then (it changes only by the client's call).
static void look_at_client_speed(struct vuno* board) {
    struct termios mode;
    if (tcgetattr(board->slave, &mode) == 0) {
        board->client_speed = speed_value(cfgetospeed(&mode));
    }
}

// A real UART garbles bytes sent at another speed: bytes pass only while the client's port speed is the
// one the sketch set in the UART, within 5 %.
static int speeds_match(const struct vuno* board) {
    const uint8_t* data = board->avr->data;
    const long divisor = (data[k_ucsr0a] & k_u2x0) ? 8 : 16;
    const long uart = k_frequency / (divisor * (((long)data[k_ubrr0h] << 8 | data[k_ubrr0l]) + 1));
    const long difference = board->client_speed > uart ? board->client_speed - uart : uart - board->client_speed;
    return board->client_speed == 0 || difference * 20 <= uart;
}

// A byte the AVR sends: to the log when the sketch (not the bootloader) sent it, to the terminal while a
// client listens, so nobody is greeted by output queued while the port was closed.
static void on_uart_output(struct avr_irq_t* irq, uint32_t value, void* param) {
    (void)irq;
    struct vuno* board = param;
    if (board->silent) {
        return;
    }
    // In sync, three signature bytes: the last one leaves with its low bit flipped, or all three blank.
    if (board->signature_countdown > 0) {
        --board->signature_countdown;
        if (board->blank_signature && board->signature_countdown < k_sign_answer_length - 1) {
            value = 0;
        } else if (board->flip_signature && board->signature_countdown == 0) {
            value ^= 1;
        }
    }
    if (board->log_fd >= 0 && board->avr->pc < k_boot_start) {
        if (board->log_length == sizeof board->log_buffer) {
            flush_log(board);
        }
        board->log_buffer[board->log_length++] = (uint8_t)value;
    }
    if (board->clients > 0 && speeds_match(board)) {
        avr_raise_irq(board->pty.irq + IRQ_UART_PTY_BYTE_IN, value);
    }
}

// Moves bytes the client wrote into the UART while its receive buffer has room. Feeding by the buffer's
// fill level instead of the UART's XON/XOFF signals keeps input flowing for sketches that never poll the
// status register.
static avr_cycle_count_t pump_input(struct avr_t* avr, avr_cycle_count_t when, void* param) {
    struct vuno* board = param;
    while (!uart_fifo_isfull(&board->uart->input) && !uart_pty_fifo_isempty(&board->pty.pty.out)) {
        const uint8_t byte = uart_pty_fifo_read(&board->pty.pty.out);
        ++board->client_bytes;
        if (board->unplug_after && board->client_bytes >= board->unplug_after) {
            g_stop = 1;
        }
        if (board->silent_after && board->client_bytes > board->silent_after) {
            board->silent = 1;
        }
        if (board->silent) {
            continue;
        }
        if ((board->flip_signature || board->blank_signature) && board->last_input == k_stk_read_sign &&
            byte == k_crc_eop) {
            board->signature_countdown = k_sign_answer_length;
        }
        board->last_input = byte;
        if (speeds_match(board)) {
            avr_raise_irq(board->uart_input, byte);
        }
    }
    return when + avr_usec_to_cycles(avr, k_pump_usec);
}

// What every reset undoes: the UART's defaults (sleeping on each status poll, echoing to stdout) and all
// cycle timers.
static void after_reset(struct vuno* board) {
    uint32_t flags = 0;
    avr_ioctl(board->avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
    flags &= ~(uint32_t)(AVR_UART_FLAG_POLL_SLEEP | AVR_UART_FLAG_STDIO);
    avr_ioctl(board->avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_cycle_timer_register_usec(board->avr, k_pump_usec, pump_input, board);
    rebase_pacing(board);
}

// A reset through the reset pin, as the Uno's auto-reset gives it: the bootloader sees EXTRF and waits for
// an upload instead of starting the sketch.
static void external_reset(struct vuno* board) {
    avr_reset(board->avr);
    board->avr->data[k_mcusr] |= k_extrf;
    after_reset(board);
}

static avr_uart_t* find_uart(avr_t* avr, char name) {
    for (avr_io_t* port = avr->io_port; port; port = port->next) {
        if (port->kind && strcmp(port->kind, "uart") == 0 && ((avr_uart_t*)port)->name == name) {
            return (avr_uart_t*)port;
        }
    }
    return NULL;
}

static int load_hex(avr_t* avr, const char* path) {
    ihex_chunk_p chunks = NULL;
    const int count = read_ihex_chunks(path, &chunks);
    if (count <= 0) {
        fprintf(stderr, "vuno: cannot read Intel HEX %s\n", path);
        return -1;
    }
    for (int i = 0; i < count; ++i) {
        if ((uint64_t)chunks[i].baseaddr + chunks[i].size > (uint64_t)avr->flashend + 1) {
            fprintf(stderr, "vuno: %s does not fit in flash\n", path);
            free_ihex_chunks(chunks);
            return -1;
        }
        memcpy(avr->flash + chunks[i].baseaddr, chunks[i].data, chunks[i].size);
    }
    free_ihex_chunks(chunks);
    return 0;
}

// The whole flash as it was left in `path`; a missing file leaves the flash as it is.
static int load_flash(avr_t* avr, const char* path) {
    FILE* file = fopen(path, "rbe");
    if (!file) {
        if (errno == ENOENT) {
            return 0;
        }
        fprintf(stderr, "vuno: cannot open %s: %s\n", path, strerror(errno));
        return -1;
    }
    const size_t size = (size_t)avr->flashend + 1;
    const size_t read = fread(avr->flash, 1, size, file);
    const int complete = read == size && fgetc(file) == EOF;
    fclose(file);
    if (!complete) {
        fprintf(stderr, "vuno: %s is no %zu-byte flash image\n", path, size);
        return -1;
    }
    return 0;
}

// Replaces `path` whole, so a reader never sees half an image.
static int save_flash(const avr_t* avr, const char* path) {
    char temporary[PATH_MAX];
    if (snprintf(temporary, sizeof temporary, "%s.partial", path) >= (int)sizeof temporary) {
        fprintf(stderr, "vuno: flash path too long: %s\n", path);
        return -1;
    }
    FILE* file = fopen(temporary, "wbe");
    const size_t size = (size_t)avr->flashend + 1;
    const int written = file && fwrite(avr->flash, 1, size, file) == size;
    if (!file || fclose(file) != 0 || !written || rename(temporary, path) != 0) {
        fprintf(stderr, "vuno: cannot write %s: %s\n", path, strerror(errno));
        unlink(temporary);
        return -1;
    }
    return 0;
}

// Counts clients from open and close events on the terminal; the first open resets the board.
static void read_watch(struct vuno* board) {
    char buffer[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
    for (;;) {
        const ssize_t length = read(board->watch, buffer, sizeof buffer);
        if (length <= 0) {
            return;
        }
        for (char* at = buffer; at < buffer + length;) {
            const struct inotify_event* event = (const struct inotify_event*)at;
            if (event->mask & IN_OPEN) {
                if (++board->clients == 1) {
                    // A new client meets a board that answers again.
                    board->client_bytes = 0;
                    board->silent = 0;
                    board->reset_pending = board->reset_on_open;
                }
            }
            if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                if (board->clients > 0 && --board->clients == 0) {
                    tcflush(board->slave, TCIFLUSH);
                }
            }
            at += sizeof(struct inotify_event) + event->len;
        }
    }
}

static void usage(void) {
    fprintf(stderr,
            "usage: vuno [-b bootloader.hex] [-a preload.hex] [-f flash.bin] [-l link] [-o uart.log] "
            "[--no-reset-on-open] [-v] [--silent-after N] [--unplug-after N] [--flip-signature] [--blank-signature] "
            "[--reset-delay MS] [--pty-number N]\n");
}

static int held_in_reset(const struct vuno* board) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return elapsed_ns(&now, &board->held_until) > 0;
}

// While the board is held in reset, what the client sends is lost, as on a real one.
static void drop_input(struct vuno* board) {
    while (!uart_pty_fifo_isempty(&board->pty.pty.out)) {
        uart_pty_fifo_read(&board->pty.pty.out);
    }
}

static int read_count(const char* text, unsigned long* count) {
    char* end = NULL;
    errno = 0;
    const unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value == 0) {
        return -1;
    }
    *count = value;
    return 0;
}

// The default bootloader is given relative to this program's folder, so that its object does not depend
// on where the tree was checked out (the compiler cache serves other clones). Empty when there is none.
static const char* default_bootloader(char* path, size_t size) {
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (VUNO_DEFAULT_BOOTLOADER[0] == '\0' || length < 0) {
        return "";
    }
    program[length] = '\0';
    char* slash = strrchr(program, '/');
    if (slash != NULL) {
        *slash = '\0';
    }
    const int written = snprintf(path, size, "%s/%s", program, VUNO_DEFAULT_BOOTLOADER);
    return written < 0 || (size_t)written >= size ? "" : path;
}

enum { k_most_held_terminals = 256 };

// Holds the free terminal numbers below `wanted` in `held`, so that the next terminal made gets `wanted`
// when it is free; returns how many are held.
static int hold_lower_terminals(long wanted, int* held) {
    int count = 0;
    while (count < k_most_held_terminals) {
        const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        unsigned int number = 0;
        if (terminal < 0) {
            break;
        }
        if (ioctl(terminal, TIOCGPTN, &number) != 0 || (long)number >= wanted) {
            // `wanted` itself goes back to be taken next; a higher one means `wanted` is in use.
            close(terminal);
            break;
        }
        held[count++] = terminal;
    }
    return count;
}

int main(int argc, char** argv) {
    char default_path[PATH_MAX];
    const char* bootloader = default_bootloader(default_path, sizeof default_path);
    const char* preload = NULL;
    const char* flash_path = NULL;
    const char* link_path = NULL;
    const char* log_path = NULL;
    int verbose = 0;
    int reset_on_open = 1;
    unsigned long silent_after = 0;
    unsigned long unplug_after = 0;
    unsigned long reset_delay_ms = 0;
    unsigned long pty_number = 0;
    int wants_pty_number = 0;
    int flip_signature = 0;
    int blank_signature = 0;
    static const struct option options[] = {
        {"no-reset-on-open", no_argument, NULL, 'n'},
        {"silent-after", required_argument, NULL, 's'},
        {"unplug-after", required_argument, NULL, 'u'},
        {"flip-signature", no_argument, NULL, 'g'},
        {"blank-signature", no_argument, NULL, 'z'},
        {"reset-delay", required_argument, NULL, 'r'},
        {"pty-number", required_argument, NULL, 'p'},
        {NULL, 0, NULL, 0},
    };
    for (int option; (option = getopt_long(argc, argv, "b:a:f:l:o:v", options, NULL)) != -1;) {
        switch (option) {
            case 'b': bootloader = optarg; break;
            case 'a': preload = optarg; break;
            case 'f': flash_path = optarg; break;
            case 'l': link_path = optarg; break;
            case 'o': log_path = optarg; break;
            case 'v': verbose = 1; break;
            case 'n': reset_on_open = 0; break;
            case 's':
                if (read_count(optarg, &silent_after) != 0) {
                    usage();
                    return 2;
                }
                break;
            case 'u':
                if (read_count(optarg, &unplug_after) != 0) {
                    usage();
                    return 2;
                }
                break;
            case 'r':
                if (read_count(optarg, &reset_delay_ms) != 0) {
                    usage();
                    return 2;
                }
                break;
            case 'p': {
                char* end = NULL;
                errno = 0;
                pty_number = strtoul(optarg, &end, 10);
                if (errno != 0 || end == optarg || *end != '\0') {
                    usage();
                    return 2;
                }
                wants_pty_number = 1;
                break;
            }
            case 'g': flip_signature = 1; break;
            case 'z': blank_signature = 1; break;
            default: usage(); return 2;
        }
    }
    if (optind != argc || bootloader[0] == '\0') {
        usage();
        return 2;
    }

    static struct vuno board;
    board.log_fd = -1;
    board.reset_on_open = reset_on_open;
    board.silent_after = silent_after;
    board.unplug_after = unplug_after;
    board.flip_signature = flip_signature;
    board.blank_signature = blank_signature;
    board.reset_delay_ms = (long)reset_delay_ms;
    board.avr = avr_make_mcu_by_name("atmega328p");
    if (!board.avr) {
        return 1;
    }
    avr_init(board.avr);
    board.avr->frequency = k_frequency;
    board.avr->reset_pc = k_boot_start;
    board.avr->log = verbose ? LOG_TRACE : LOG_NONE;
    if (load_hex(board.avr, bootloader) != 0 || (flash_path && load_flash(board.avr, flash_path) != 0) ||
        (preload && load_hex(board.avr, preload) != 0)) {
        return 1;
    }
    board.uart = find_uart(board.avr, '0');
    board.uart_input = avr_io_getirq(board.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    avr_irq_t* uart_output = avr_io_getirq(board.avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT);
    if (!board.uart || !board.uart_input || !uart_output) {
        fprintf(stderr, "vuno: the simulated MCU has no UART0\n");
        return 1;
    }
    if (log_path) {
        board.log_fd = open(log_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (board.log_fd < 0) {
            fprintf(stderr, "vuno: cannot open %s: %s\n", log_path, strerror(errno));
            return 1;
        }
    }

    // uart_pty_connect() would also make one fixed link in /tmp that parallel instances share; wire the
    // part by hand instead.
    static int held[k_most_held_terminals];
    const int held_count = wants_pty_number ? hold_lower_terminals((long)pty_number, held) : 0;
    uart_pty_init(board.avr, &board.pty);
    for (int index = 0; index < held_count; ++index) {
        close(held[index]);
    }
    if (board.pty.pty.s <= 0) {
        return 1;
    }
    avr_irq_register_notify(uart_output, on_uart_output, &board);
    board.slave = open(board.pty.pty.slavename, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (board.slave < 0) {
        fprintf(stderr, "vuno: cannot open %s: %s\n", board.pty.pty.slavename, strerror(errno));
        return 1;
    }
    struct termios mode;
    tcgetattr(board.slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(board.slave, TCSANOW, &mode);
    board.watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (board.watch < 0 ||
        inotify_add_watch(board.watch, board.pty.pty.slavename, IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        fprintf(stderr, "vuno: cannot watch %s: %s\n", board.pty.pty.slavename, strerror(errno));
        return 1;
    }
    if (link_path) {
        unlink(link_path);
        if (symlink(board.pty.pty.slavename, link_path) != 0) {
            fprintf(stderr, "vuno: cannot link %s: %s\n", link_path, strerror(errno));
            return 1;
        }
    }

    struct sigaction stop = {.sa_handler = on_signal};
    sigaction(SIGTERM, &stop, NULL);
    sigaction(SIGINT, &stop, NULL);
    signal(SIGPIPE, SIG_IGN);

    // The library's own chatter would fill a pipe nobody reads: after the one line callers wait for,
    // standard output goes away unless asked for.
    printf("PTY %s\n", board.pty.pty.slavename);
    fflush(stdout);
    const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (quiet >= 0) {
        dup2(verbose ? STDERR_FILENO : quiet, STDOUT_FILENO);
        close(quiet);
    }

    // Power-on: the bootloader starts the sketch at once, or times out into it on blank flash.
    after_reset(&board);
    for (unsigned checks = 0; !g_stop;) {
        if (held_in_reset(&board)) {
            drop_input(&board);
            read_watch(&board);
            const struct timespec pause = {.tv_sec = 0, .tv_nsec = 1000000};
            nanosleep(&pause, NULL);
            // The bootloader's window starts when the reset ends.
            rebase_pacing(&board);
            continue;
        }
        for (int step = 0; step < k_steps_per_check; ++step) {
            const int state = avr_run(board.avr);
            if (state == cpu_Done || state == cpu_Crashed) {
                // A blank or broken sketch: back into the bootloader, like a board that keeps resetting.
                external_reset(&board);
                break;
            }
        }
        // A reset from inside (the watchdog: the bootloader's way to start the sketch) dropped the timers.
        if (avr_cycle_timer_status(board.avr, pump_input, &board) == 0) {
            after_reset(&board);
        }
        read_watch(&board);
        if (++checks % k_checks_per_speed_look == 0) {
            look_at_client_speed(&board);
        }
        if (board.reset_pending) {
            board.reset_pending = 0;
            external_reset(&board);
            clock_gettime(CLOCK_MONOTONIC, &board.held_until);
            board.held_until.tv_sec += board.reset_delay_ms / 1000;
            board.held_until.tv_nsec += (board.reset_delay_ms % 1000) * 1000000;
            if (board.held_until.tv_nsec >= 1000000000) {
                board.held_until.tv_sec += 1;
                board.held_until.tv_nsec -= 1000000000;
            }
        }
        flush_log(&board);
        pace(&board);
    }
    flush_log(&board);
    if (link_path) {
        unlink(link_path);
    }
    return flash_path && save_flash(board.avr, flash_path) != 0 ? 1 : 0;
}
