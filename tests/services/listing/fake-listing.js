#!/usr/bin/env node
// A stand-in Blob service that makes up its containers from their names, for listings far larger or
// stranger than an emulator holds: sorted names by the hundred thousand, markers that cycle, empty pages,
// names listed twice, malformed sizes, a stored digest that does not match. It answers List Blobs,
// Get Blob (whole or a range) and Get Blob Properties as the REST contract says, and checks a service
// SAS as the service does (the emulator's well-known account and key, so tests sign with SharedKeyClient).
//
//   node fake-listing.js PORT
//
// Path style, like the emulator: /devstoreaccount1/{container}[/{blob}], or product style when the host
// name is devstoreaccount1.blob.SOMETHING (resolved to this machine): /{container}[/{blob}]. A container's name is
// MODE-COUNT-SIZE; its blobs are f00000000.bin, f00000001.bin, ... of SIZE made-up bytes each:
//   sorted     COUNT blobs, pages of maxresults (default 5000) with NextMarker
//   onepage    the same, all in one page whatever maxresults says
//   cycle      pages of fresh names whose markers go A, B, A, ... (never ends by itself)
//   endless    empty pages, each with a new marker, for ever
//   empty      COUNT empty pages, each with a new marker, then one page with one blob
//   dupes      every name listed twice in a row (a pair may straddle two pages)
//   negsize, hugesize, textsize
//              blob COUNT/2 has the Content-Length -1, 99999999999999999999 or "12x"
//   mismatch   blob 0 is stored with the digest of other bytes
//   failpage   the second page answers 403 AuthenticationFailed
//   markers    COUNT folder markers (hdi_isfolder), after blob 0 (the one file to fetch) when SIZE is not 0
// Any other container answers 404 ContainerNotFound. Each container also has the folder "set" (a folder
// marker, so a link to it is a folder link by its size) that holds the same blobs as set/f00000000.bin, ...
// (List Blobs with the prefix "set/").
//
// Test-only admin calls (no SAS): GET /__admin/stats -> {"list": pages served, "get": n, "head": n,
// "refused": n, "gets": {blob: count} (the first 10000 blobs asked for), "openConnections": n,
// "maxConnections": n}; DELETE /__admin/stats resets them.
"use strict";

const http = require("http");
const crypto = require("crypto");

const port = Number(process.argv[2] || 0);
const ACCOUNT = "devstoreaccount1";
const KEY = Buffer.from("Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw==", "base64");
const LAST_MODIFIED = "Mon, 14 Dec 2026 10:00:00 GMT";
const MODES = new Set(["sorted", "onepage", "cycle", "endless", "empty", "dupes", "negsize", "hugesize", "textsize",
                       "mismatch", "failpage", "markers"]);

let stats;
let open = 0;
let namesCounted = 0;   // the names in stats.gets (counting its keys on every call would cost more and more)
function resetStats() {
  stats = { list: 0, get: 0, head: 0, refused: 0, gets: {}, maxConnections: open };
  namesCounted = 0;
}
resetStats();

const FOLDER = "set";
let namePrefix = "";   // "set/" while a listing of the folder is written
function blobName(i) { return namePrefix + "f" + String(i).padStart(8, "0") + ".bin"; }
function blobIndex(name) {
  const m = /^(?:set\/)?f(\d{8})\.bin$/.exec(name);
  return m ? Number(m[1]) : -1;
}
// The bytes of blob i: the same on every call, different from blob to blob. Byte j is
// (i * 131 + j * 7 + (j >> 8)) & 0xff, so blob i is the bytes of blob 0 shifted by (i * 131) & 0xff:
// small blobs come from 256 variants made once, so that a folder of them costs the service little.
const CACHED_SIZE = 256 * 1024;
const variants = new Map();   // size -> [{ bytes, digest }] by shift
// Large blobs (a benchmark's hundreds of MiB, fetched a range at a time) are made once as well, as long
// as all of them together stay within LARGE_BYTES.
const LARGE_BYTES = 2 * 1024 * 1024 * 1024;
const large = new Map();      // "size/shift" -> { bytes, digest }
let largeHeld = 0;
function makeBytes(shift, size) {
  const b = Buffer.alloc(size);
  for (let j = 0; j < size; j++) b[j] = (shift + j * 7 + (j >> 8)) & 0xff;
  return b;
}
function md5(bytes) { return crypto.createHash("md5").update(bytes).digest("base64"); }
function variant(i, size) {
  const shift = (i * 131) & 0xff;
  if (size > CACHED_SIZE) {
    const key = size + "/" + shift;
    if (!large.has(key)) {
      if (largeHeld + size > LARGE_BYTES) {
        large.clear();
        largeHeld = 0;
      }
      const bytes = makeBytes(shift, size);
      large.set(key, { bytes, digest: md5(bytes) });
      largeHeld += size;
    }
    return large.get(key);
  }
  if (!variants.has(size)) variants.set(size, []);
  const known = variants.get(size);
  if (!known[shift]) {
    const bytes = makeBytes(shift, size);
    known[shift] = { bytes, digest: md5(bytes) };
  }
  return known[shift];
}

// The MD5 of a range, worked out once: a benchmark fetches the same blob again and again, and its
// ranges often start and end where they did before.
const RANGE_MD5_LARGEST = 4 * 1024 * 1024;
const rangeDigests = new Map();
function rangeDigest(i, size, first, last, part) {
  const key = `${size}/${(i * 131) & 0xff}/${first}-${last}`;
  let d = rangeDigests.get(key);
  if (d === undefined) {
    if (rangeDigests.size >= 20000) rangeDigests.clear();
    d = md5(part);
    rangeDigests.set(key, d);
  }
  return d;
}

// The digest the service keeps for blob i (`own`: that of its bytes).
const OTHER_DIGEST = md5(Buffer.from("other bytes"));
function storedDigest(c, i, own) { return c.mode === "mismatch" && i === 0 ? OTHER_DIGEST : own; }

function parseContainer(name) {
  const m = /^([a-z]+)-(\d+)-(\d+)$/.exec(name || "");
  if (!m || !MODES.has(m[1])) return null;
  return { mode: m[1], count: Number(m[2]), size: Number(m[3]) };
}
function blobExists(c, i) {
  if (i < 0) return false;
  if (c.mode === "endless") return false;
  if (c.mode === "markers") return i === 0 && c.size > 0;
  if (c.mode === "empty") return i === 0;
  if (c.mode === "cycle") return true;
  return i < c.count;
}

function xmlEscape(s) { return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;"); }

function fail(res, status, code, message) {
  const body = `<?xml version="1.0" encoding="utf-8"?><Error><Code>${code}</Code><Message>${xmlEscape(message)}</Message></Error>`;
  res.writeHead(status, { "Content-Type": "application/xml", "x-ms-error-code": code, "Content-Length": Buffer.byteLength(body) });
  res.end(body);
}

// A service SAS, versions 2020-12-06 and later: the keys the service needs, the times, the protocol,
// the permissions the operation needs and the signature over the canonical resource.
function checkSas(q, canonical, needs, resourceKinds) {
  for (const key of ["sv", "sr", "sp", "se", "sig"]) {
    if (!q.get(key)) return `the SAS has no ${key}`;
  }
  if (q.get("sv") < "2020-12-06") return "this SAS version is not served here";
  if (!resourceKinds.includes(q.get("sr"))) return `sr=${q.get("sr")} does not cover this resource`;
  const now = Date.now();
  if (!(Date.parse(q.get("se")) > now)) return "the SAS has expired";
  if (q.get("st") && !(Date.parse(q.get("st")) <= now + 15 * 60 * 1000)) return "the SAS is not valid yet";
  if (q.get("spr") && !q.get("spr").split(",").includes("http")) return "the SAS does not allow http";
  for (const p of needs) {
    if (!q.get("sp").includes(p)) return `the SAS lacks the permission ${p}`;
  }
  const fields = [q.get("sp"), q.get("st") || "", q.get("se"), canonical, q.get("si") || "", q.get("sip") || "",
                  q.get("spr") || "", q.get("sv"), q.get("sr"), q.get("sst") || "", q.get("ses") || "",
                  q.get("rscc") || "", q.get("rscd") || "", q.get("rsce") || "", q.get("rscl") || "", q.get("rsct") || ""];
  const sig = crypto.createHmac("sha256", KEY).update(fields.join("\n"), "utf8").digest("base64");
  const given = Buffer.from(q.get("sig"));
  const wanted = Buffer.from(sig);
  if (given.length !== wanted.length || !crypto.timingSafeEqual(given, wanted)) return "the signature does not match";
  return null;
}

function entryXml(c, i, sizeText) {
  const digest = storedDigest(c, i, variant(i, c.size).digest);
  return `<Blob><Name>${blobName(i)}</Name><Properties><Last-Modified>${LAST_MODIFIED}</Last-Modified>` +
    `<Etag>0x8DC${String(i).padStart(13, "0")}</Etag><Content-Length>${sizeText}</Content-Length>` +
    `<Content-Type>application/octet-stream</Content-Type><Content-MD5>${digest}</Content-MD5>` +
    `<BlobType>BlockBlob</BlobType></Properties></Blob>`;
}
function markerXml(i) {
  return `<Blob><Name>${namePrefix}m${String(i).padStart(8, "0")}</Name><Properties><Last-Modified>${LAST_MODIFIED}</Last-Modified>` +
    `<Etag>0x8DD${String(i).padStart(13, "0")}</Etag><Content-Length>0</Content-Length><BlobType>BlockBlob</BlobType>` +
    `</Properties><Metadata><hdi_isfolder>true</hdi_isfolder></Metadata></Blob>`;
}
function sizeTextOf(c, i) {
  if (i === Math.floor(c.count / 2)) {
    if (c.mode === "negsize") return "-1";
    if (c.mode === "hugesize") return "99999999999999999999";
    if (c.mode === "textsize") return "12x";
  }
  return String(c.size);
}

// The page at `marker`: the entries' XML pieces (as a generator, so a page of any length is written as
// it is made) and the next marker.
function page(c, marker, maxResults, prefix) {
  const per = c.mode === "onepage" ? Number.MAX_SAFE_INTEGER : maxResults;
  const at = marker ? Number(marker.replace(/^[a-zA-Z]+/, "")) : 0;
  const range = (from, to, piece) => ({ *[Symbol.iterator]() { for (let i = from; i < to; i++) yield piece(i); } });
  switch (c.mode) {
  case "endless":
    return { entries: [], next: "e" + (at + 1) };
  case "empty":
    if (at < c.count) return { entries: [], next: "e" + (at + 1) };
    return { entries: range(0, 1, (i) => entryXml(c, i, String(c.size))), next: "" };
  case "cycle": {
    // A, B, A, ...: each page is new names, the markers repeat.
    const n = stats.list;
    return { entries: range(n * per, (n + 1) * per, (i) => entryXml(c, i, String(c.size))), next: n % 2 ? "B" : "A" };
  }
  case "dupes": {
    const total = 2 * c.count;
    const to = Math.min(total, at + per);
    return { entries: range(at, to, (k) => entryXml(c, k >> 1, String(c.size))), next: to < total ? "k" + to : "" };
  }
  case "markers": {
    const blobFirst = at === 0 && c.size > 0;
    const to = Math.min(c.count, at + per - (blobFirst ? 1 : 0));
    const markers = range(at, to, markerXml);
    // The blob's name (f...) sorts before the markers' (m...): it opens the first page.
    const withBlob = { *[Symbol.iterator]() { yield entryXml(c, 0, String(c.size)); yield* markers; } };
    return { entries: blobFirst ? withBlob : markers, next: to < c.count ? "k" + to : "" };
  }
  default: {
    const to = Math.min(c.count, at + per);
    return { entries: range(at, to, (i) => entryXml(c, i, sizeTextOf(c, i))), next: to < c.count ? "k" + to : "" };
  }
  }
}

function listBlobs(req, res, q, container, c) {
  if (c.mode === "failpage" && q.get("marker")) return fail(res, 403, "AuthenticationFailed", "Server failed to authenticate the request.");
  const maxResults = Math.max(1, Math.min(5000, Number(q.get("maxresults")) || 5000));
  const prefix = q.get("prefix") || "";
  const listed = prefix === "" || prefix === FOLDER + "/";
  const p = listed ? page(c, q.get("marker") || "", maxResults, prefix) : { entries: [], next: "" };
  res.writeHead(200, { "Content-Type": "application/xml", "Transfer-Encoding": "chunked", "x-ms-version": "2022-11-02" });
  let head = `<?xml version="1.0" encoding="utf-8"?><EnumerationResults ServiceEndpoint="http://127.0.0.1:${port}/${ACCOUNT}" ` +
    `ContainerName="${container}"><Prefix>${xmlEscape(prefix)}</Prefix>`;
  if (q.get("marker")) head += `<Marker>${xmlEscape(q.get("marker"))}</Marker>`;
  head += `<MaxResults>${maxResults}</MaxResults><Blobs>`;
  const it = p.entries[Symbol.iterator]();
  let chunk = head;
  const pump = () => {
    namePrefix = prefix;
    for (;;) {
      const n = it.next();
      if (n.done) break;
      chunk += n.value;
      if (chunk.length >= 64 * 1024) {
        const more = res.write(chunk);
        chunk = "";
        if (!more) {
          namePrefix = "";
          return res.once("drain", pump);
        }
      }
    }
    namePrefix = "";
    res.end(chunk + `</Blobs><NextMarker>${xmlEscape(p.next)}</NextMarker></EnumerationResults>`);
  };
  pump();
}

function blobCall(req, res, c, name, i) {
  const size = c.size;
  const { bytes, digest: own } = variant(i, size);
  const digest = storedDigest(c, i, own);
  const headers = { "Last-Modified": LAST_MODIFIED, "ETag": `"0x8DC${String(i).padStart(13, "0")}"`,
                    "Content-Type": "application/octet-stream", "Accept-Ranges": "bytes", "x-ms-blob-type": "BlockBlob",
                    "x-ms-version": "2022-11-02" };
  if (req.headers["if-match"] && req.headers["if-match"] !== headers.ETag && req.headers["if-match"] !== "*")
    return fail(res, 412, "ConditionNotMet", "The condition specified using HTTP conditional header(s) is not met.");
  if (req.method === "HEAD") {
    stats.head++;
    res.writeHead(200, { ...headers, "Content-Length": size, "Content-MD5": digest });
    return res.end();
  }
  stats.get++;
  if (name in stats.gets) {
    stats.gets[name]++;
  } else if (namesCounted < 10000) {
    stats.gets[name] = 1;
    namesCounted++;
  }
  const range = req.headers["x-ms-range"] || req.headers["range"];
  // The MD5 of a range is sent for ranges of at most 4 MiB; asked for without a range, or for a larger
  // one, the request is refused, as the service does.
  const rangeMd5 = (req.headers["x-ms-range-get-content-md5"] || "").toLowerCase() === "true";
  if (rangeMd5 && !range)
    return fail(res, 400, "InvalidHeaderValue", "x-ms-range-get-content-md5 needs a range.");
  if (!range) {
    res.writeHead(200, { ...headers, "Content-Length": size, "Content-MD5": digest });
    return res.end(bytes);
  }
  const m = /^bytes=(\d+)-(\d*)$/.exec(range);
  if (!m) return fail(res, 400, "InvalidRange", "The range specified is invalid.");
  const first = Number(m[1]);
  const last = Math.min(size - 1, m[2] === "" ? size - 1 : Number(m[2]));
  if (first >= size || last < first) {
    res.writeHead(416, { "Content-Range": `bytes */${size}`, "x-ms-error-code": "InvalidRange", "Content-Length": 0 });
    return res.end();
  }
  const part = bytes.subarray(first, last + 1);
  if (rangeMd5 && part.length > RANGE_MD5_LARGEST)
    return fail(res, 400, "OutOfRangeInput", "The range is larger than 4 MiB, the most x-ms-range-get-content-md5 allows.");
  // The whole blob's digest goes with every range; Content-MD5 is the range's own when asked for, else
  // sent only when the range is the whole blob.
  const extra = rangeMd5 ? { "Content-MD5": rangeDigest(i, size, first, last, part), "x-ms-blob-content-md5": digest }
              : first === 0 && last === size - 1 ? { "Content-MD5": digest, "x-ms-blob-content-md5": digest }
                                                 : { "x-ms-blob-content-md5": digest };
  res.writeHead(206, { ...headers, ...extra, "Content-Length": part.length, "Content-Range": `bytes ${first}-${last}/${size}` });
  res.end(part);
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  if (url.pathname === "/__admin/stats") {
    if (req.method === "DELETE") resetStats();
    const text = JSON.stringify({ ...stats, openConnections: open });
    res.writeHead(200, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
    return res.end(text);
  }
  const parts = url.pathname.split("/").slice(1).map(decodeURIComponent);
  // Product style as well (the account in the host name, as AzCopy needs it): ACCOUNT.blob.HOST/{container}/...
  if ((req.headers.host || "").startsWith(ACCOUNT + ".blob.")) parts.unshift(ACCOUNT);
  if (parts[0] !== ACCOUNT || !parts[1]) return fail(res, 400, "InvalidUri", "The requested URI does not represent any resource on the server.");
  const container = parts[1];
  const blob = parts.slice(2).join("/");
  const q = url.searchParams;
  const c = parseContainer(container);
  const isList = !blob && req.method === "GET" && q.get("restype") === "container" && q.get("comp") === "list";
  if (!isList && !(blob && (req.method === "GET" || req.method === "HEAD")))
    return fail(res, 400, "UnsupportedHttpVerb", "The resource doesn't support the specified HTTP verb.");
  const refused = isList ? checkSas(q, `/blob/${ACCOUNT}/${container}`, ["l"], ["c"])
                         : checkSas(q, q.get("sr") === "b" ? `/blob/${ACCOUNT}/${container}/${blob}` : `/blob/${ACCOUNT}/${container}`,
                                    ["r"], ["c", "b"]);
  if (isList) stats.list++;
  if (refused) {
    stats.refused++;
    return fail(res, 403, "AuthenticationFailed", "Server failed to authenticate the request. " + refused);
  }
  if (!c) return fail(res, 404, "ContainerNotFound", "The specified container does not exist.");
  if (isList) return listBlobs(req, res, q, container, c);
  if (blob === FOLDER) {
    if (req.method === "GET") stats.get++; else stats.head++;
    res.writeHead(200, { "Content-Length": 0, "Last-Modified": LAST_MODIFIED, "ETag": "\"0x8DB0000000000000\"",
                         "x-ms-meta-hdi_isfolder": "true", "x-ms-blob-type": "BlockBlob" });
    return res.end();
  }
  const i = blobIndex(blob);
  if (!blobExists(c, i)) return fail(res, 404, "BlobNotFound", "The specified blob does not exist.");
  return blobCall(req, res, c, blob, i);
});
server.keepAliveTimeout = 30000;
server.on("connection", (socket) => {
  open++;
  stats.maxConnections = Math.max(stats.maxConnections, open);
  socket.on("close", () => { open--; });
});
server.listen(port, "127.0.0.1", () => console.log(`fake listing service on 127.0.0.1:${server.address().port}`));
