// 1Password's own Connect client against a Connect server (ours, in the tests and benchmarks).
//   node peer.js create <url> <token>          lists the vaults and creates a login in "family"
//                                               with ItemBuilder; prints {"vaults":[...],"id":...}
//   node peer.js fetch <url> <token> <vault>   reads every item of the vault one by one; prints
//                                               {"items":n,"ms":elapsed}
"use strict";
const { OnePasswordConnect, ItemBuilder, FullItem } = require("@1password/connect");

async function main() {
  const [mode, serverURL, token, vault] = process.argv.slice(2);
  const op = OnePasswordConnect({ serverURL, token, keepAlive: true });
  if (mode === "create") {
    const vaults = await op.listVaults();
    const family = vaults.find((v) => v.name === "Family");
    const item = new ItemBuilder()
      .setCategory(FullItem.CategoryEnum.Login)
      .setTitle("Peer login")
      .addUrl({ href: "https://peer.example", primary: true })
      .addTag("peer")
      .addField({ label: "username", value: "peer-user", purpose: "USERNAME", type: "STRING", generate: false })
      .addField({ label: "password", value: "peer-pass-1", purpose: "PASSWORD", type: "CONCEALED", generate: false })
      .addField({
        label: "one-time password",
        value: "otpauth://totp/peer?secret=JBSWY3DPEHPK3PXP",
        type: "OTP",
        sectionName: "Security",
        generate: false,
      })
      .build();
    const made = await op.createItem(family.id, item);
    console.log(JSON.stringify({ vaults: vaults.map((v) => v.name), id: made.id }));
  } else if (mode === "fetch") {
    const start = process.hrtime.bigint();
    const items = await op.listItems(vault);
    for (const it of items) await op.getItemById(vault, it.id);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    console.log(JSON.stringify({ items: items.length, ms }));
  } else {
    throw new Error("usage: peer.js create|fetch <url> <token> [vault]");
  }
}

// Kept-alive connections would hold the process until the server drops them.
main().then(() => process.exit(0)).catch((e) => {
  console.error(String(e && e.message ? e.message : e));
  process.exit(1);
});
