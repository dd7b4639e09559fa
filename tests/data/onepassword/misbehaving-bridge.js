// Takes the place of bridge.js and misbehaves as VN_MISBEHAVE says, once it has read a request:
//   garbage   answers a line that is not JSON
//   wrong-id  answers well-formed JSON for another request
//   exit      ends without an answer
//   silent    never answers
//   long      answers with one line of 17 MiB
//   half      writes half an answer and ends
//   echo      answers each request with an error whose message is its own arguments and
//             environment, as JSON (what a bridge process could see of its caller)
"use strict";
const mode = process.env.VN_MISBEHAVE || "";
let buffered = "";
process.stdin.on("data", (chunk) => {
  buffered += chunk.toString("utf8");
  let nl;
  while ((nl = buffered.indexOf("\n")) >= 0) {
    const line = buffered.slice(0, nl);
    buffered = buffered.slice(nl + 1);
    const id = JSON.parse(line).id;
    if (mode === "garbage") process.stdout.write("this is not json\n");
    if (mode === "wrong-id") process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: id + 1, result: {} }) + "\n");
    if (mode === "exit") process.exit(3);
    if (mode === "long") process.stdout.write('{"jsonrpc":"2.0","id":' + id + ',"result":"' + "x".repeat(17 << 20) + '"}\n');
    if (mode === "half") {
      process.stdout.write('{"jsonrpc":"2.0","id":' + id + ',"res');
      process.exit(0);
    }
    if (mode === "echo") {
      const message = JSON.stringify({ argv: process.argv, env: process.env });
      process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id, error: { code: -32000, message, data: { kind: "Bridge" } } }) + "\n");
    }
  }
});
