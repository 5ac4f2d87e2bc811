// An independent MLS peer (ts-mls) for the interop tests. Reads one JSON
// command per line on stdin and answers with one JSON line on stdout; the
// peer's clients and groups live in memory until stdin closes. Bytes are hex
// encodings of MLSMessage structures.
//   {"op":"key_package","name"}                 -> {"key_package"}
//   {"op":"create","name","group_id"}           -> {"epoch"}
//   {"op":"join","name","welcome"}              -> {"epoch"}
//   {"op":"commit","name","add":[kp...],"remove":[leaf...]} -> {"commit","welcome"|null,"epoch"}
//   {"op":"send","name","text"}                 -> {"message"}
//   {"op":"receive","name","message"}           -> {"kind":"application","text"} | {"kind":"commit","epoch"}
// Any failure answers {"error"}.
import * as readline from "node:readline";
import {
  createApplicationMessage,
  createCommit,
  createGroup,
  decodeMlsMessage,
  defaultCapabilities,
  defaultLifetime,
  emptyPskIndex,
  encodeMlsMessage,
  generateKeyPackage,
  getCiphersuiteFromName,
  getCiphersuiteImpl,
  joinGroup,
  processPrivateMessage,
} from "ts-mls";

const impl = await getCiphersuiteImpl(getCiphersuiteFromName("MLS_128_DHKEMX25519_AES128GCM_SHA256_Ed25519"));
const hex = (b) => Buffer.from(b).toString("hex");
const bytes = (h) => new Uint8Array(Buffer.from(h, "hex"));
const clients = new Map(); // name -> { kp, state }

function decode(h, wireformat) {
  const decoded = decodeMlsMessage(bytes(h), 0);
  if (!decoded) throw new Error("undecodable message");
  const m = decoded[0];
  if (wireformat && m.wireformat !== wireformat) throw new Error(`expected ${wireformat}, got ${m.wireformat}`);
  return m;
}

async function keyPackage(name) {
  const credential = { credentialType: "basic", identity: new TextEncoder().encode(name) };
  const kp = await generateKeyPackage(credential, defaultCapabilities(), defaultLifetime, [], impl);
  clients.set(name, { kp, state: undefined });
  return kp;
}

const ops = {
  async key_package(req) {
    const kp = await keyPackage(req.name);
    return { key_package: hex(encodeMlsMessage({ keyPackage: kp.publicPackage, wireformat: "mls_key_package", version: "mls10" })) };
  },
  async create(req) {
    const kp = await keyPackage(req.name);
    const state = await createGroup(bytes(req.group_id), kp.publicPackage, kp.privatePackage, [], impl);
    clients.get(req.name).state = state;
    return { epoch: Number(state.groupContext.epoch) };
  },
  async join(req) {
    const c = clients.get(req.name);
    const w = decode(req.welcome, "mls_welcome");
    c.state = await joinGroup(w.welcome, c.kp.publicPackage, c.kp.privatePackage, emptyPskIndex, impl);
    return { epoch: Number(c.state.groupContext.epoch) };
  },
  async commit(req) {
    const c = clients.get(req.name);
    const proposals = [];
    for (const k of req.add ?? []) proposals.push({ proposalType: "add", add: { keyPackage: decode(k, "mls_key_package").keyPackage } });
    for (const r of req.remove ?? []) proposals.push({ proposalType: "remove", remove: { removed: r } });
    const res = await createCommit({ state: c.state, cipherSuite: impl }, { extraProposals: proposals, ratchetTreeExtension: true });
    c.state = res.newState;
    return {
      commit: hex(encodeMlsMessage(res.commit)),
      welcome: res.welcome ? hex(encodeMlsMessage({ welcome: res.welcome, wireformat: "mls_welcome", version: "mls10" })) : null,
      epoch: Number(c.state.groupContext.epoch),
    };
  },
  async send(req) {
    const c = clients.get(req.name);
    const res = await createApplicationMessage(c.state, new TextEncoder().encode(req.text), impl);
    c.state = res.newState;
    return { message: hex(encodeMlsMessage({ privateMessage: res.privateMessage, wireformat: "mls_private_message", version: "mls10" })) };
  },
  async receive(req) {
    const c = clients.get(req.name);
    const m = decode(req.message, "mls_private_message");
    const res = await processPrivateMessage(c.state, m.privateMessage, emptyPskIndex, impl);
    c.state = res.newState;
    if (res.kind === "applicationMessage") return { kind: "application", text: new TextDecoder().decode(res.message) };
    return { kind: "commit", epoch: Number(c.state.groupContext.epoch) };
  },
};

const rl = readline.createInterface({ input: process.stdin });
for await (const line of rl) {
  if (!line.trim()) continue;
  let answer;
  try {
    const req = JSON.parse(line);
    const op = ops[req.op];
    answer = op ? await op(req) : { error: `unknown op ${req.op}` };
  } catch (e) {
    answer = { error: String(e?.message ?? e) };
  }
  process.stdout.write(JSON.stringify(answer) + "\n");
}
