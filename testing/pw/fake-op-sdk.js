// A stand-in for 1Password's JavaScript SDK (@1password/sdk) with the exports the bridge uses:
// createClient, DesktopAuth and the SDK's error classes. The account behind it is the test's
// FakeOnePassword: every SDK call goes as one request to the relay the test serves on loopback
// (VN_FAKE_OP_RELAY, "http://127.0.0.1:<port>"), and its answer comes back in the SDK's own
// shapes: times as Dates, failures as the SDK's error classes.
//
// For benchmarks, VN_FAKE_OP_SEED names a JSON file {"vaults":[...],"items":[...]} (the SDK's
// vault overviews and items) instead: the account is then those records, read once and answered
// from memory here, so what is measured is the bridge and not a relay.
"use strict";

const fs = require("fs");
const http = require("http");

class DesktopSessionExpiredError extends Error {
  constructor(message) {
    super();
    this.message = message;
  }
}
class RateLimitExceededError extends Error {
  constructor(message) {
    super();
    this.message = message;
  }
}
class AuthExpiredError extends Error {
  constructor(message) {
    super();
    this.message = message;
  }
}
class DesktopAuth {
  constructor(accountName) {
    this.accountName = accountName;
  }
}

const relay = new URL(process.env.VN_FAKE_OP_RELAY || "http://127.0.0.1:9");
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

// Times come back as Dates, as the SDK's own reader makes them.
const revive = (key, value) =>
  (key === "createdAt" || key === "updatedAt") && typeof value === "string" ? new Date(value) : value;

function call(op, args) {
  const body = Buffer.from(JSON.stringify({ op, args }), "utf8");
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: relay.hostname,
        port: relay.port,
        path: "/call",
        method: "POST",
        agent,
        headers: { "Content-Type": "application/json", "Content-Length": body.length },
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          let answer;
          try {
            answer = JSON.parse(Buffer.concat(chunks).toString("utf8"), revive);
          } catch (e) {
            return reject(new Error("fake 1Password: unreadable relay answer"));
          }
          if (!answer.error) return resolve(answer.result);
          const { message, kind } = answer.error;
          if (kind === "RateLimitExceeded") return reject(new RateLimitExceededError(message));
          if (kind === "DesktopSessionExpired") return reject(new DesktopSessionExpiredError(message));
          if (kind === "AuthExpired") return reject(new AuthExpiredError(message));
          reject(new Error(message));
        });
        res.on("error", reject);
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

// The seeded account: listing and fetching from memory.
let seeded = null;
function seed() {
  if (!seeded) {
    const data = JSON.parse(fs.readFileSync(process.env.VN_FAKE_OP_SEED, "utf8"), revive);
    const byId = new Map();
    for (const item of data.items) byId.set(item.vaultId + "/" + item.id, item);
    seeded = { vaults: data.vaults, items: data.items, byId };
    // The records go to the old generation now (a full collection), as the in-process account's
    // are in place before a benchmark's clock runs: left young, the first calls' collections
    // would copy every one of them, a cost of this stand-in's loading that the real SDK, whose
    // records are made per call, does not have.
    require("v8").setFlagsFromString("--expose-gc");
    require("vm").runInNewContext("gc")();
  }
  return seeded;
}
class SeededClient {
  constructor() {
    const s = seed();
    this.vaults = { list: async () => s.vaults };
    this.items = {
      list: async (vaultId) =>
        s.items
          .filter((i) => i.vaultId === vaultId)
          .map((i) => ({
            id: i.id,
            title: i.title,
            category: i.category,
            vaultId: i.vaultId,
            websites: i.websites,
            tags: i.tags,
            createdAt: i.createdAt,
            updatedAt: i.updatedAt,
            state: "active",
          })),
      getAll: async (vaultId, itemIds) => ({
        individualResponses: itemIds.map((id) => {
          const item = s.byId.get(vaultId + "/" + id);
          return item ? { content: item } : { error: { type: "itemNotFound" } };
        }),
      }),
    };
  }
}

class Client {
  constructor() {
    this.vaults = {
      list: (params) => call("ListVaults", { params: params === undefined ? null : params }),
    };
    this.items = {
      list: (vaultId, ...filters) => call("ListItems", { vaultId, filters }),
      getAll: (vaultId, itemIds) => call("GetItems", { vaultId, itemIds }),
      create: (params) => call("CreateItem", { params }),
      put: (item) => call("PutItem", { item }),
      delete: (vaultId, itemId) => call("DeleteItem", { vaultId, itemId }).then(() => undefined),
      archive: (vaultId, itemId) => call("ArchiveItem", { vaultId, itemId }).then(() => undefined),
    };
  }
}

async function createClient(config) {
  if (!config.auth) {
    throw new Error("createClient requires either `auth` (service account token) or `oidcFetcher` (workload identity).");
  }
  if (process.env.VN_FAKE_OP_SEED) return new SeededClient();
  const args = { integrationName: config.integrationName, integrationVersion: config.integrationVersion };
  if (config.auth instanceof DesktopAuth) {
    args.accountName = config.auth.accountName;
  } else if (typeof config.auth === "string") {
    args.token = config.auth;
  } else {
    throw new Error("fake 1Password: unknown auth");
  }
  await call("Open", args);
  return new Client();
}

module.exports = {
  createClient,
  DesktopAuth,
  DesktopSessionExpiredError,
  RateLimitExceededError,
  AuthExpiredError,
};
