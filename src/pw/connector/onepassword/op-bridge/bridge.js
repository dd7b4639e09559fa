// The bridge between vantrel-passwords and 1Password's JavaScript SDK (the npm package
// @1password/sdk, pinned in package-lock.json beside this file). vantrel-passwords starts one
// bridge per 1Password account and speaks JSON-RPC 2.0 to it, one object per line on standard
// input and standard output. The bridge calls only the SDK's public functions:
//
//   open {auth, account, token, integrationName, integrationVersion}   -> {}
//        auth "service-account" signs in with token; "desktop" through the 1Password app with
//        the account (DesktopAuth)
//   listVaults {}                    -> the vault overviews
//   listItems {vaultId}              -> the overviews of the vault's active items
//   getItems {vaultId, itemIds}      -> the batch answer ({"individualResponses":[...]})
//   createItem {params}              -> the item as 1Password stored it
//   putItem {item}                   -> the item as 1Password stored it
//   deleteItem {vaultId, itemId}     -> null
//   archiveItem {vaultId, itemId}    -> null
//   close {}                         -> null; the client is let go (a new open may follow)
//
// Records cross the pipe in the SDK's own shapes, times as RFC 3339 text. A failure answers
// {"code":-32000,"message":<the SDK's message>,"data":{"kind":<kind>}} where kind names the
// SDK's error class ("RateLimitExceeded", "DesktopSessionExpired", "AuthExpired", "" for any
// other), "SdkMissing" when the SDK can't be loaded, or "Bridge" for a refusal of the bridge's
// own (no client open, one already open). Malformed requests get the usual JSON-RPC codes.
//
// Requests run one at a time, in order. The bridge writes nothing else: the console is
// silenced, so nothing the SDK prints reaches the answers or a log. It ends at the end of its
// input. `--sdk <module>` loads another module with the SDK's exports in its place (tests).
"use strict";

const kMaxLine = 64 * 1024 * 1024;
const kMaxMessage = 4096;

for (const name of ["log", "info", "warn", "error", "debug", "trace", "dir"]) console[name] = () => {};
const write = (text) => process.stdout.write(text + "\n");

let sdkModule = "@1password/sdk";
{
  const i = process.argv.indexOf("--sdk");
  if (i >= 0 && i + 1 < process.argv.length) sdkModule = process.argv[i + 1];
}
let sdk = null;
let sdkError = "";
try {
  sdk = require(sdkModule);
} catch (e) {
  sdkError = String(e && e.code ? e.code : "load failed");
}

// Errors the bridge answers itself.
class BridgeError extends Error {
  constructor(code, message, kind) {
    super(message);
    this.code = code;
    this.kind = kind;
  }
}
const invalidParams = (what) => new BridgeError(-32602, "invalid params: " + what, "");

function kindOf(e) {
  if (e instanceof BridgeError) return e.kind;
  if (!sdk) return "";
  if (typeof sdk.RateLimitExceededError === "function" && e instanceof sdk.RateLimitExceededError) {
    return "RateLimitExceeded";
  }
  if (typeof sdk.DesktopSessionExpiredError === "function" && e instanceof sdk.DesktopSessionExpiredError) {
    return "DesktopSessionExpired";
  }
  if (typeof sdk.AuthExpiredError === "function" && e instanceof sdk.AuthExpiredError) return "AuthExpired";
  return "";
}

function messageOf(e) {
  let m = e && typeof e.message === "string" ? e.message : String(e);
  if (m.length > kMaxMessage) m = m.slice(0, kMaxMessage);
  return m;
}

// What JSON.stringify makes of the SDK's values: Dates become RFC 3339 text, byte arrays
// (Uint8Array) arrays of numbers, as the SDK writes them. (A toJSON of their own rather than a
// replacer function, which would be called for every value of every answer.)
Object.defineProperty(Uint8Array.prototype, "toJSON", {
  value: function () {
    return Array.from(this);
  },
});

// Dates write the text of their own toJSON ("2026-01-01T00:00:00.000Z"), worked out here from the
// time value for the years 1970 to 9999: Node's own takes a few times as long, which made it
// most of the cost of writing a large listing. The parts come from tables, and the text of a day
// is kept for the next time of the same day (a vault's times crowd on the days of imports and
// edits), as building it is the dearest part. Other times (and invalid dates, which write null)
// go through the original.
const dateToJSON = Date.prototype.toJSON;
const kDayMs = 86400000;
const kYear10000 = 253402300800000;
const kTwoDigits = [];
for (let i = 0; i < 100; i++) kTwoDigits.push((i < 10 ? "0" : "") + i);
const kThreeDigits = [];
for (let i = 0; i < 1000; i++) kThreeDigits.push((i < 10 ? "00" : i < 100 ? "0" : "") + i);
const kDaysKept = 4096;
const dayTexts = new Map();
// "YYYY-MM-DDT" of a day counted from 1970-01-01 (the proleptic Gregorian calendar, in 400-year
// eras of 146097 days that start on 1 March).
function dayText(days) {
  let text = dayTexts.get(days);
  if (text !== undefined) return text;
  const z = days + 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor((doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365);
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const day = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  const year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  text = (year < 1000 ? "0" : "") + year + "-" + kTwoDigits[month] + "-" + kTwoDigits[day] + "T";
  if (dayTexts.size >= kDaysKept) dayTexts.clear();
  dayTexts.set(days, text);
  return text;
}
// The text of a time value in [0, kYear10000).
function timeText(t) {
  const days = Math.floor(t / kDayMs);
  let ms = t - days * kDayMs;
  const s = Math.floor(ms / 1000);
  ms -= s * 1000;
  const h = Math.floor(s / 3600);
  const m = Math.floor(s / 60) - h * 60;
  const sec = s - h * 3600 - m * 60;
  return dayText(days) + kTwoDigits[h] + ":" + kTwoDigits[m] + ":" + kTwoDigits[sec] + "." + kThreeDigits[ms] + "Z";
}
Object.defineProperty(Date.prototype, "toJSON", {
  value: function () {
    const t = this instanceof Date ? this.getTime() : NaN;
    if (!(t >= 0 && t < kYear10000)) return dateToJSON.call(this);
    return timeText(t);
  },
  writable: true,
  configurable: true,
});

// An item as the SDK hands it over: its two times as Dates.
function reviveItem(item) {
  for (const key of ["createdAt", "updatedAt"]) {
    if (typeof item[key] === "string") {
      const d = new Date(item[key]);
      if (!Number.isNaN(d.getTime())) item[key] = d;
    }
  }
  return item;
}

const isText = (v) => typeof v === "string";
const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);

function need(params, key, check, what) {
  if (!isObject(params) || !check(params[key])) throw invalidParams(key + " must be " + what);
  return params[key];
}

let client = null;

function openClient() {
  if (!client) throw new BridgeError(-32000, "no 1Password client is open", "Bridge");
  return client;
}

const methods = {
  async open(params) {
    if (!sdk) throw new BridgeError(-32000, "1Password's SDK can't be loaded (" + sdkError + ")", "SdkMissing");
    if (client) throw new BridgeError(-32000, "a 1Password client is already open", "Bridge");
    const auth = need(params, "auth", isText, "text");
    const config = {
      integrationName: need(params, "integrationName", isText, "text"),
      integrationVersion: need(params, "integrationVersion", isText, "text"),
    };
    if (auth === "desktop") {
      config.auth = new sdk.DesktopAuth(need(params, "account", isText, "text"));
    } else if (auth === "service-account") {
      config.auth = need(params, "token", isText, "text");
    } else {
      throw invalidParams('auth must be "desktop" or "service-account"');
    }
    params.token = undefined;
    try {
      client = await sdk.createClient(config);
    } finally {
      config.auth = undefined;
    }
    return {};
  },
  async listVaults() {
    return openClient().vaults.list();
  },
  async listItems(params) {
    const vault = need(params, "vaultId", isText, "text");
    return openClient().items.list(vault, { type: "ByState", content: { active: true, archived: false } });
  },
  async getItems(params) {
    const vault = need(params, "vaultId", isText, "text");
    const ids = need(params, "itemIds", (v) => Array.isArray(v) && v.every(isText), "a list of texts");
    return openClient().items.getAll(vault, ids);
  },
  async createItem(params) {
    // Members written as null are members not given, as the SDK's optional members are.
    const create = need(params, "params", isObject, "an object");
    for (const key of Object.keys(create)) if (create[key] === null) delete create[key];
    return openClient().items.create(create);
  },
  async putItem(params) {
    return openClient().items.put(reviveItem(need(params, "item", isObject, "an object")));
  },
  async deleteItem(params) {
    const vault = need(params, "vaultId", isText, "text");
    const id = need(params, "itemId", isText, "text");
    await openClient().items.delete(vault, id);
    return null;
  },
  async archiveItem(params) {
    const vault = need(params, "vaultId", isText, "text");
    const id = need(params, "itemId", isText, "text");
    await openClient().items.archive(vault, id);
    return null;
  },
  async close() {
    client = null;
    return null;
  },
};

// An answer line is put together in chunks of memory the bridge keeps, and written once complete.
// Its text goes in byte for byte where it is all ASCII (as JSON.stringify makes most records):
// Node's UTF-8 encoder is many times slower. A long list (a large vault's item overviews) is made
// into text a run of elements at a time, so no text of the whole answer (megabytes) is made,
// flattened and copied again; the runs' texts are short-lived and freed young. Chunks are
// overwritten with zeros once written, so the items' secrets don't linger in them.
const kChunk = 64 * 1024;
const kChunksKept = 32;
const kLongList = 256; // elements; a shorter list is made into text in one go
const kRunText = 16 * 1024; // characters a run's text aims at
const freeChunks = [];
let chunks = []; // the answer's chunks so far, the last one being filled
let used = []; // the bytes in use of each chunk before the last
let filled = 0; // the bytes in use of the last chunk

function newChunk(size) {
  const chunk = size === kChunk && freeChunks.length > 0 ? freeChunks.pop() : Buffer.allocUnsafe(size);
  if (chunks.length > 0) used.push(filled);
  chunks.push(chunk);
  filled = 0;
  return chunk;
}

function letChunkGo(chunk) {
  chunk.fill(0);
  if (chunk.length === kChunk && freeChunks.length < kChunksKept) freeChunks.push(chunk);
}

// Appends text, as UTF-8.
function put(text) {
  const length = Buffer.byteLength(text, "utf8");
  let chunk = chunks[chunks.length - 1];
  if (length === text.length) {
    // As many bytes as characters: all of them ASCII, where Latin-1 and UTF-8 agree, so the text
    // goes in byte for byte and may go on in the next chunk at any character.
    for (let at = 0; at < length; ) {
      if (chunk === undefined || filled === chunk.length) chunk = newChunk(kChunk);
      const n = Math.min(length - at, chunk.length - filled);
      chunk.write(n === length ? text : text.slice(at, at + n), filled, n, "latin1");
      filled += n;
      at += n;
    }
    return;
  }
  if (chunk === undefined || filled + length > chunk.length) chunk = newChunk(Math.max(kChunk, length));
  filled += chunk.write(text, filled, length, "utf8");
}

// Appends JSON.stringify's text of a value.
function putValue(value) {
  const text = JSON.stringify(value);
  put(text === undefined ? "null" : text);
}

// Appends JSON.stringify's text of a long list, a run of elements at a time.
function putLongList(list) {
  put("[");
  for (let at = 0, n = 16; at < list.length; ) {
    const end = Math.min(list.length, at + n);
    const text = JSON.stringify(list.slice(at, end));
    if (at > 0) put(",");
    put(text.slice(1, -1)); // the run's elements without its brackets
    n = Math.max(1, Math.min(4 * n, Math.round((n * kRunText) / text.length)));
    at = end;
  }
  put("]");
}

function answer(id, result) {
  try {
    put('{"jsonrpc":"2.0","id":' + JSON.stringify(id) + ',"result":');
    if (Array.isArray(result) && result.length > kLongList && typeof result.toJSON !== "function") {
      putLongList(result);
    } else {
      putValue(result === undefined ? null : result);
    }
    put("}\n");
  } catch (e) {
    chunks.forEach(letChunkGo);
    chunks = [];
    used = [];
    return fail(id, new BridgeError(-32000, "the SDK's answer can't be written as JSON", "Bridge"));
  }
  used.push(filled);
  process.stdout.cork();
  chunks.forEach((chunk, i) => process.stdout.write(chunk.subarray(0, used[i]), () => letChunkGo(chunk)));
  process.stdout.uncork();
  chunks = [];
  used = [];
}

function fail(id, e) {
  const code = e instanceof BridgeError ? e.code : -32000;
  write(JSON.stringify({ jsonrpc: "2.0", id, error: { code, message: messageOf(e), data: { kind: kindOf(e) } } }));
}

async function handle(line) {
  let req;
  try {
    req = JSON.parse(line);
  } catch (e) {
    return fail(null, new BridgeError(-32700, "parse error", ""));
  }
  const id = isObject(req) && (isText(req.id) || typeof req.id === "number") ? req.id : null;
  if (!isObject(req) || req.jsonrpc !== "2.0" || !isText(req.method) || id === null) {
    return fail(id, new BridgeError(-32600, "invalid request", ""));
  }
  const method = Object.prototype.hasOwnProperty.call(methods, req.method) ? methods[req.method] : null;
  if (!method) return fail(id, new BridgeError(-32601, "method not found", ""));
  const params = req.params === undefined || req.params === null ? {} : req.params;
  let result;
  try {
    result = await method(params);
  } catch (e) {
    return fail(id, e);
  }
  return answer(id, result);
}

// Lines in, one request at a time. The bytes of each line are overwritten once it is parsed,
// so the token of an open does not linger in the input buffers.
let pending = [];
let pendingBytes = 0;
let queue = Promise.resolve();

process.stdin.on("data", (chunk) => {
  let start = 0;
  for (;;) {
    const nl = chunk.indexOf(10, start);
    if (nl < 0) break;
    const part = chunk.subarray(start, nl);
    const line = pending.length ? Buffer.concat([...pending, part]) : Buffer.from(part);
    for (const p of pending) p.fill(0);
    pending = [];
    pendingBytes = 0;
    start = nl + 1;
    const text = line.toString("utf8");
    line.fill(0);
    if (text.trim() !== "") queue = queue.then(() => handle(text));
  }
  if (start < chunk.length) {
    const rest = Buffer.from(chunk.subarray(start));
    pending.push(rest);
    pendingBytes += rest.length;
    if (pendingBytes > kMaxLine) {
      write(JSON.stringify({ jsonrpc: "2.0", id: null, error: { code: -32700, message: "line too long" } }));
      process.exit(1);
    }
  }
  chunk.fill(0);
});
// At the end of its input the bridge lets its client go and ends once the answers still queued
// for a full pipe have been written.
process.stdin.on("end", () => {
  queue.then(() => {
    client = null;
    process.stdout.write("", () => process.exit(0));
  });
});
