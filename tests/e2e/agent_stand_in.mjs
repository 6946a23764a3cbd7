// A streaming chat-completions stand-in on 127.0.0.1 for the AI agent's browser tests.
import { createServer } from "node:http";

/**
 * A service whose next reply `script` computes from the request body it got and the request count:
 * {text} or {calls: [[name, argumentsText]]}, each call streamed in two fragments (its name first, then
 * its arguments split in half).
 */
export function scriptedAgent(script) {
  const service = { bodies: [] };
  service.server = createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const parsed = JSON.parse(body);
      service.bodies.push(parsed);
      const reply = script(parsed, service.bodies.length);
      response.writeHead(200, { "Content-Type": "text/event-stream" });
      const send = (delta, finish = null) =>
        response.write(`data: ${JSON.stringify({ choices: [{ delta, finish_reason: finish }] })}\n\n`);
      if (reply.text !== undefined) {
        send({ content: reply.text }, "stop");
      } else {
        reply.calls.forEach(([name, args], index) => {
          const half = Math.floor(args.length / 2);
          send({ tool_calls: [{ index, id: `call_${service.bodies.length}_${index}`, type: "function", function: { name, arguments: args.slice(0, half) } }] });
          send({ tool_calls: [{ index, function: { arguments: args.slice(half) } }] });
        });
        send({}, "tool_calls");
      }
      response.end("data: [DONE]\n\n");
    });
  });
  return new Promise((resolve) => service.server.listen(0, "127.0.0.1", () => resolve(service)));
}

/** The tool results a request carries, in order, by tool name. */
export function toolResults(body) {
  const results = {};
  for (const message of body.messages.filter((entry) => entry.role === "tool")) (results[message.name] ??= []).push(message.content);
  return results;
}
