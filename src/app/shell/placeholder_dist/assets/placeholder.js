// Stands in for the web UI until it is built: connects to the shell and closes the window when
// the shell asks, so the desktop window stays closable.
const token = new URLSearchParams(location.hash.slice(1)).get("token") ?? "";
const label = new URLSearchParams(location.search).get("console") === "detached" ? "zarn-console-window" : "main";
const socket = new WebSocket(`ws://${location.host}/ipc?window=${encodeURIComponent(label)}&token=${encodeURIComponent(token)}`);
const status = document.getElementById("status");
socket.addEventListener("open", () => { status.textContent = "Connected"; });
socket.addEventListener("close", () => { status.textContent = "Disconnected"; });
socket.addEventListener("message", (message) => {
  const data = JSON.parse(message.data);
  if (data.event === "close-requested") {
    socket.send(JSON.stringify({ id: 1, facility: "window", op: "destroy", args: {} }));
  }
});
