// A bare WebSocket client over node:net for tests that need what a browser never sends: repeated
// headers, a message sent in parts, messages of many megabytes, and the status of a refused upgrade.
import { connect } from "node:net";
import { randomBytes } from "node:crypto";

/** Sends a raw upgrade request; resolves with {status, socket} once the answer's head has arrived. */
export function upgrade(port, target, headerLines) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1");
    socket.setNoDelay(true);
    let head = Buffer.alloc(0);
    socket.on("error", reject);
    const onData = (chunk) => {
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf("\r\n\r\n");
      if (end < 0) return;
      socket.off("data", onData);
      const status = Number(/^HTTP\/1\.1 (\d+)/.exec(head.toString("latin1"))?.[1]);
      resolve({ status, socket, rest: head.subarray(end + 4) });
    };
    socket.on("data", onData);
    const key = randomBytes(16).toString("base64");
    const lines = [`GET ${target} HTTP/1.1`, "Upgrade: websocket", "Connection: Upgrade", `Sec-WebSocket-Key: ${key}`,
      "Sec-WebSocket-Version: 13", ...headerLines];
    socket.write(lines.join("\r\n") + "\r\n\r\n");
  });
}

const k_strict_utf8 = new TextDecoder("utf-8", { fatal: true });

/** The head of one masked text frame whose payload is `length` bytes. */
function frameHead(length) {
  // The mask key is zero: the payload goes out as it is, which keeps tests of many megabytes quick.
  const mask = Buffer.alloc(4);
  if (length < 126) return Buffer.concat([Buffer.from([0x81, 0x80 | length]), mask]);
  if (length < 65536) {
    const head = Buffer.from([0x81, 0x80 | 126, 0, 0]);
    head.writeUInt16BE(length, 2);
    return Buffer.concat([head, mask]);
  }
  const head = Buffer.alloc(10);
  head[0] = 0x81;
  head[1] = 0x80 | 127;
  head.writeBigUInt64BE(BigInt(length), 2);
  return Buffer.concat([head, mask]);
}

/** A window socket of corvane's host: sends text messages, whole or in parts, and reads answers. */
export class WindowSocket {
  static async open(port, token, window, { host = `127.0.0.1:${port}`, origin = `http://127.0.0.1:${port}` } = {}) {
    const { status, socket, rest } = await upgrade(port, `/ipc?window=${window}&token=${token}`, [
      `Host: ${host}`,
      `Origin: ${origin}`,
    ]);
    if (status !== 101) throw new Error(`upgrade answered ${status}`);
    return new WindowSocket(socket, rest);
  }

  constructor(socket, rest) {
    this.m_socket = socket;
    this.m_buffer = rest;
    this.m_messages = [];
    this.m_waiting = [];
    this.m_closed = null;
    this.m_fragments = [];
    socket.on("data", (chunk) => {
      this.m_buffer = Buffer.concat([this.m_buffer, chunk]);
      this.m_parse();
    });
    socket.on("close", () => this.m_fail(new Error("socket closed")));
    socket.on("error", (error) => this.m_fail(error));
  }

  /** Writes a whole text message; resolves once the bytes are handed to the system. */
  send(text) {
    const payload = Buffer.from(text);
    return this.m_write(Buffer.concat([frameHead(payload.length), payload]));
  }

  /** Writes the frame of `text` up to `bytes` of its payload; the returned function sends the rest. */
  async sendStart(text, bytes) {
    const payload = Buffer.from(text);
    await this.m_write(Buffer.concat([frameHead(payload.length), payload.subarray(0, bytes)]));
    return () => this.m_write(payload.subarray(bytes));
  }

  /** The next message the host sends, parsed. */
  next() {
    if (this.m_messages.length > 0) return Promise.resolve(this.m_messages.shift());
    if (this.m_closed) return Promise.reject(this.m_closed);
    return new Promise((resolve, reject) => this.m_waiting.push({ resolve, reject }));
  }

  /** The answer to the call `id`; events and other answers before it are skipped. */
  async answer(id) {
    for (;;) {
      const message = await this.next();
      if (message.id === id) return message;
    }
  }

  /** Sends a call and resolves with its answer. */
  async call(message) {
    await this.send(JSON.stringify(message));
    return this.answer(message.id);
  }

  close() {
    this.m_socket.destroy();
  }

  m_write(bytes) {
    return new Promise((resolve, reject) => this.m_socket.write(bytes, (error) => (error ? reject(error) : resolve())));
  }

  m_parse() {
    for (;;) {
      const buffer = this.m_buffer;
      if (buffer.length < 2) return;
      let length = buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (buffer.length < 4) return;
        length = buffer.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (buffer.length < 10) return;
        length = Number(buffer.readBigUInt64BE(2));
        offset = 10;
      }
      if (buffer.length < offset + length) return;
      const final = (buffer[0] & 0x80) !== 0;
      const opcode = buffer[0] & 0x0f;
      const payload = buffer.subarray(offset, offset + length);
      this.m_buffer = buffer.subarray(offset + length);
      if (opcode === 0x8) {
        this.m_fail(new Error(`socket closed with code ${length >= 2 ? payload.readUInt16BE(0) : 0}`));
        return;
      }
      // A long message may come in fragments: a text frame, then continuation frames.
      if (opcode === 0x1 || opcode === 0x0) this.m_fragments.push(Buffer.from(payload));
      if ((opcode === 0x1 || opcode === 0x0) && final) {
        // A browser fails the whole socket on a text message that is not UTF-8; so does this client.
        let text;
        try {
          text = k_strict_utf8.decode(Buffer.concat(this.m_fragments.splice(0)));
        } catch {
          this.m_fail(new Error("the host sent a text message that is not UTF-8"));
          this.m_socket.destroy();
          return;
        }
        this.m_deliver(JSON.parse(text));
      }
    }
  }

  m_deliver(message) {
    const waiter = this.m_waiting.shift();
    if (waiter) waiter.resolve(message);
    else this.m_messages.push(message);
  }

  m_fail(error) {
    this.m_closed ??= error;
    for (const waiter of this.m_waiting.splice(0)) waiter.reject(error);
  }
}

/** A field of /proc/<pid>/status in bytes ("VmRSS", "VmHWM"). */
export async function memoryOf(pid, field) {
  const { readFile } = await import("node:fs/promises");
  const status = await readFile(`/proc/${pid}/status`, "utf8");
  const match = new RegExp(`^${field}:\\s+(\\d+) kB$`, "m").exec(status);
  return Number(match[1]) * 1024;
}
