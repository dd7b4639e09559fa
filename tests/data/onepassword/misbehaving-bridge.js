// Takes the place of bridge.js and misbehaves as VN_MISBEHAVE says, once it has read a request:
//   garbage   answers a line that is not JSON
//   wrong-id  answers well-formed JSON for another request
//   exit      ends without an answer
//   silent    never answers
//   long      answers with one line of 17 MiB
//   half      writes half an answer and ends
//   echo      answers each request with an error whose message is its own arguments and
//             environment, as JSON (what a bridge process could see of its caller)
//   ahead     expects VN_BATCHES getItems requests and answers the oldest one only once
//             VN_AHEAD requests are waiting (or all have come), each with one item: the first id
//             it asked for, titled "batch <n>" in the order answered. A request that comes
//             while VN_AHEAD are already waiting ends it (exit code 4). VN_AHEAD_THEN=swap
//             answers the first two the other way round; =exit ends after the first answer.
"use strict";
const mode = process.env.VN_MISBEHAVE || "";
let buffered = "";

const aheadLimit = Number(process.env.VN_AHEAD || 0);
const batches = Number(process.env.VN_BATCHES || 0);
const then = process.env.VN_AHEAD_THEN || "";
const waiting = [];
let read = 0;
let answered = 0;
function answerBatch(req) {
  const item = { id: req.params.itemIds[0], vaultId: req.params.vaultId, title: "batch " + answered, category: "Login" };
  answered++;
  process.stdout.write(JSON.stringify({ jsonrpc: "2.0", id: req.id, result: { individualResponses: [{ content: item }] } }) + "\n");
}
function ahead(req) {
  if (waiting.length >= aheadLimit) process.exit(4);
  waiting.push(req);
  read++;
  while (waiting.length > 0 && read >= Math.min(answered + aheadLimit, batches)) {
    if (then === "swap" && answered === 0 && waiting.length >= 2) {
      const [first, second] = waiting.splice(0, 2);
      answerBatch(second);
      answerBatch(first);
      continue;
    }
    answerBatch(waiting.shift());
    if (then === "exit") process.exit(0);
  }
}

process.stdin.on("data", (chunk) => {
  buffered += chunk.toString("utf8");
  let nl;
  while ((nl = buffered.indexOf("\n")) >= 0) {
    const line = buffered.slice(0, nl);
    buffered = buffered.slice(nl + 1);
    if (mode === "ahead") {
      ahead(JSON.parse(line));
      continue;
    }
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
