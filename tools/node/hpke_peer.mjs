// An independent HPKE peer for the tests: reads one JSON request on stdin,
// writes one JSON answer on stdout. Byte strings are hex.
//   {"op":"seal","pk","info","aad","pts":[...],"exports":[{"context","length"}]}
//     -> {"enc","cts":[...],"exports":[...]}
//   {"op":"open","sk","enc","info","aad","cts":[...],"exports":[...]}
//     -> {"pts":[...],"exports":[...]} or {"error"}
import { Aes128Gcm, CipherSuite, HkdfSha256 } from "@hpke/core";
import { DhkemX25519HkdfSha256 } from "@hpke/dhkem-x25519";

const hex = (buf) => Buffer.from(new Uint8Array(buf)).toString("hex");
const bytes = (h) => new Uint8Array(Buffer.from(h, "hex"));

const suite = new CipherSuite({
  kem: new DhkemX25519HkdfSha256(),
  kdf: new HkdfSha256(),
  aead: new Aes128Gcm(),
});

async function exports(ctx, list) {
  const out = [];
  for (const e of list ?? []) out.push(hex(await ctx.export(bytes(e.context), e.length)));
  return out;
}

async function run(req) {
  if (req.op === "seal") {
    const pk = await suite.kem.importKey("raw", bytes(req.pk), true);
    const ctx = await suite.createSenderContext({ recipientPublicKey: pk, info: bytes(req.info) });
    const cts = [];
    for (const pt of req.pts) cts.push(hex(await ctx.seal(bytes(pt), bytes(req.aad))));
    return { enc: hex(ctx.enc), cts, exports: await exports(ctx, req.exports) };
  }
  if (req.op === "open") {
    const sk = await suite.kem.importKey("raw", bytes(req.sk), false);
    const ctx = await suite.createRecipientContext({ recipientKey: sk, enc: bytes(req.enc), info: bytes(req.info) });
    const pts = [];
    for (const ct of req.cts) pts.push(hex(await ctx.open(bytes(ct), bytes(req.aad))));
    return { pts, exports: await exports(ctx, req.exports) };
  }
  throw new Error(`unknown op ${req.op}`);
}

let input = "";
process.stdin.setEncoding("utf8");
process.stdin.on("data", (d) => (input += d));
process.stdin.on("end", async () => {
  try {
    process.stdout.write(JSON.stringify(await run(JSON.parse(input))));
  } catch (e) {
    process.stdout.write(JSON.stringify({ error: String(e && e.message ? e.message : e) }));
  }
});
