// Runs an AVR program in simavr, drives input pins on a schedule and prints
// what the program sends on UART0. Used by the toolchain tests only.
//
//   avr_harness <elf> <mcu> <max_ms> [<ms>:<port><bit>=<0|1> ...]
//
// Stops once the program has printed a line "ZARN_DONE" (exit 0), when the
// simulated time passes max_ms (exit 2), or when the program stops (exit 3).
#include <simavr/avr_ioport.h>
#include <simavr/avr_uart.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_elf.h>
#include <simavr/sim_irq.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { k_max_events = 64, k_frequency = 16000000 };

typedef struct {
  unsigned long at_ms;
  char port;
  int bit;
  int level;
} PinEvent;

static char g_line[512];
static size_t g_line_length;
static int g_done;
static FILE *g_uart_out;

static void on_uart_byte(struct avr_irq_t *irq, uint32_t value, void *param) {
  (void)irq;
  (void)param;
  char c = (char)value;
  fputc(c, g_uart_out);
  if (c == '\n') {
    g_line[g_line_length] = '\0';
    if (strncmp(g_line, "ZARN_DONE", 9) == 0) g_done = 1;
    g_line_length = 0;
  } else if (c != '\r' && g_line_length + 1 < sizeof g_line) {
    g_line[g_line_length++] = c;
  }
}

static int parse_event(const char *text, PinEvent *event) {
  char port = 0;
  int bit = -1, level = -1;
  unsigned long at = 0;
  if (sscanf(text, "%lu:%c%d=%d", &at, &port, &bit, &level) != 4) return 0;
  if (port < 'A' || port > 'L' || bit < 0 || bit > 7 || (level != 0 && level != 1)) return 0;
  *event = (PinEvent){at, port, bit, level};
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 4 || argc - 4 > k_max_events) {
    fprintf(stderr, "usage: avr_harness <elf> <mcu> <max_ms> [<ms>:<port><bit>=<0|1> ...]\n");
    return 1;
  }
  PinEvent events[k_max_events];
  int event_count = argc - 4;
  for (int i = 0; i < event_count; ++i) {
    if (!parse_event(argv[4 + i], &events[i])) {
      fprintf(stderr, "bad pin event: %s\n", argv[4 + i]);
      return 1;
    }
  }
  // The simulator library logs to stdout; keep stdout for the program's output only.
  g_uart_out = fdopen(dup(STDOUT_FILENO), "w");
  if (!g_uart_out || !freopen("/dev/null", "w", stdout)) return 1;
  elf_firmware_t firmware;
  memset(&firmware, 0, sizeof firmware);
  if (elf_read_firmware(argv[1], &firmware) != 0) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  avr_t *avr = avr_make_mcu_by_name(argv[2]);
  if (!avr) {
    fprintf(stderr, "unknown mcu %s\n", argv[2]);
    return 1;
  }
  avr_init(avr);
  avr->log = LOG_NONE;
  firmware.frequency = k_frequency;
  avr_load_firmware(avr, &firmware);
  avr->frequency = k_frequency;

  uint32_t flags = 0;
  avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS('0'), &flags);
  flags &= ~AVR_UART_FLAG_STDIO;
  avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
  avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                          on_uart_byte, NULL);

  const unsigned long max_ms = strtoul(argv[3], NULL, 10);
  int next_event = 0;
  for (;;) {
    const unsigned long now_ms = (unsigned long)(avr->cycle / (k_frequency / 1000));
    while (next_event < event_count && events[next_event].at_ms <= now_ms) {
      const PinEvent *e = &events[next_event++];
      avr_raise_irq(avr_io_getirq(avr, AVR_IOCTL_IOPORT_GETIRQ(e->port), e->bit), (uint32_t)e->level);
    }
    if (g_done) break;
    if (now_ms > max_ms) {
      fflush(g_uart_out);
      return 2;
    }
    const int state = avr_run(avr);
    if (state == cpu_Done || state == cpu_Crashed) {
      fflush(g_uart_out);
      return 3;
    }
  }
  fflush(g_uart_out);
  return 0;
}
