// The extension's side of the bridge protocol on WebCrypto: pairs through nimbrale-nmh, tells
// the test page's server its six words, waits for the user's Connect, opens a session, asks for
// the logins of the test page and fills the first into its form. config.js is written by the
// test: the server, the bridge's labels and the word table of the core.
import {LABELS, SERVER, WORDS} from "./config.js";

const text = new TextEncoder();
const bytes = (s) => text.encode(s);
const concat = (...parts) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};
const b64 = (u8) => btoa(String.fromCharCode(...u8));
const unb64 = (s) => Uint8Array.from(atob(s), (c) => c.charCodeAt(0));

async function hkdf(salt, ikm, info, length) {
  const key = await crypto.subtle.importKey("raw", ikm, "HKDF", false, ["deriveBits"]);
  const bits = await crypto.subtle.deriveBits(
      {name: "HKDF", hash: "SHA-256", salt, info: bytes(info)}, key, length * 8);
  return new Uint8Array(bits);
}

async function gcm(key, nonce, aad, data, open) {
  const k = await crypto.subtle.importKey("raw", key, "AES-GCM", false, [open ? "decrypt" : "encrypt"]);
  const params = {name: "AES-GCM", iv: nonce, additionalData: bytes(aad)};
  const out = open ? await crypto.subtle.decrypt(params, k, data)
                   : await crypto.subtle.encrypt(params, k, data);
  return new Uint8Array(out);
}

// Direction, three zeros, the counter big-endian.
function messageNonce(direction, counter) {
  const nonce = new Uint8Array(12);
  nonce[0] = direction;
  new DataView(nonce.buffer).setBigUint64(4, BigInt(counter));
  return nonce;
}

function report(path, body) {
  return fetch(SERVER + path, {method: "POST", body: JSON.stringify(body)});
}

// Each step, for the test to show when the page is never filled.
const t0 = performance.now();
function trace(step) {
  return report("/trace", {ms: Math.round(performance.now() - t0), step});
}

// One native port; each frame sent waits for the next frame back.
class Host {
  constructor() {
    this.port = chrome.runtime.connectNative("org.nimbrale.nmh");
    this.waiting = [];
    this.port.onMessage.addListener((m) => this.waiting.shift()?.(m));
    this.port.onDisconnect.addListener(() => {
      report("/log", {disconnected: chrome.runtime.lastError?.message ?? ""});
    });
  }
  async ask(frame) {
    await trace(`sent ${frame.t}`);
    const reply = await new Promise((resolve) => {
      this.waiting.push(resolve);
      this.port.postMessage(frame);
    });
    await trace(`got ${reply.t}${reply.code ? " " + reply.code : ""}`);
    return reply;
  }
}

async function run() {
  await trace("worker started");
  const host = new Host();
  const pair = await crypto.subtle.generateKey({name: "X25519"}, true, ["deriveBits"]);
  const mine = new Uint8Array(await crypto.subtle.exportKey("raw", pair.publicKey));
  const started = await host.ask({t: "pair_init", pub: b64(mine), name: "Chromium test"});
  if (started.t !== "pair_started") throw new Error(JSON.stringify(started));
  const app = unb64(started.pub);
  const appKey = await crypto.subtle.importKey("raw", app, {name: "X25519"}, false, []);
  const shared = new Uint8Array(
      await crypto.subtle.deriveBits({name: "X25519", public: appKey}, pair.privateKey, 256));
  const salt = new Uint8Array(
      await crypto.subtle.digest("SHA-256", concat(bytes(LABELS.pairingSalt), mine, app)));
  const pairingKey = await hkdf(salt, shared, LABELS.pairingKey, 32);
  const words = [...await hkdf(salt, shared, LABELS.pairingFingerprint, 6)].map((b) => WORDS[b]);
  await report("/words", {words});
  await trace("words reported");

  const confirmNonce = new Uint8Array(12);
  confirmNonce[0] = 3;
  const proof = b64(await gcm(pairingKey, confirmNonce, LABELS.pairingConfirm,
                              bytes(started.pairing_id), false));
  for (;;) {
    const answer = await host.ask({t: "pair_confirm", pairing_id: started.pairing_id, proof});
    if (answer.t === "pair_done") break;
    if (answer.t !== "pair_waiting") throw new Error(JSON.stringify(answer));
    await new Promise((r) => setTimeout(r, 200));
  }

  const nonce = crypto.getRandomValues(new Uint8Array(16));
  const opened = await host.ask({t: "open", pairing_id: started.pairing_id, nonce: b64(nonce)});
  if (opened.t !== "opened") throw new Error(JSON.stringify(opened));
  const sessionKey = await hkdf(concat(nonce, unb64(opened.nonce)), pairingKey, LABELS.session, 32);
  let sent = 0;
  const request = async (body) => {
    const plain = bytes(JSON.stringify({rid: sent + 1, body}));
    const n = sent++;
    const c = await gcm(sessionKey, messageNonce(1, n), LABELS.message, plain, false);
    const reply = await host.ask({t: "msg", n, c: b64(c)});
    if (reply.t !== "msg") throw new Error(JSON.stringify(reply));
    const open = await gcm(sessionKey, messageNonce(2, reply.n), LABELS.message, unb64(reply.c), true);
    return JSON.parse(new TextDecoder().decode(open)).body;
  };

  const origin = new URL(SERVER).origin;
  const identities = await request({type: "query", origin});
  if (identities.type !== "identities" || identities.items.length === 0) {
    throw new Error(JSON.stringify(identities));
  }
  const credential = await request({type: "fill", origin, itemId: identities.items[0].id});
  if (credential.type !== "credential") throw new Error(JSON.stringify(credential));

  // A page that completes before the listener is added sends no event: the listener goes first,
  // then the tab's own status tells a load that completed before it.
  let loaded;
  const complete = new Promise((resolve) => (loaded = resolve));
  let tabId;
  const listener = (id, change) => {
    if (id === tabId && change.status === "complete") loaded();
  };
  chrome.tabs.onUpdated.addListener(listener);
  const tab = await chrome.tabs.create({url: SERVER + "/login"});
  tabId = tab.id;
  await trace(`tab ${tab.id} created, ${tab.status}`);
  if ((await chrome.tabs.get(tab.id)).status === "complete") loaded();
  await complete;
  chrome.tabs.onUpdated.removeListener(listener);
  await trace("tab complete");
  await chrome.scripting.executeScript({
    target: {tabId: tab.id},
    args: [credential.username, credential.password],
    func: (username, password) => {
      document.querySelector("input[name=username]").value = username;
      document.querySelector("input[name=password]").value = password;
      document.querySelector("form").submit();
    },
  });
  await trace("filled");
}

run().catch((e) => report("/log", {error: String(e && e.stack || e)}));
