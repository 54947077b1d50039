#!/usr/bin/env node
// A small stand-in for the Azure Data Lake Storage Gen2 endpoint (which Azurite lacks), speaking the
// documented List Paths and Get Access Control contract and checking bearer tokens like the service.
//
//   node fake-datalake.js PORT            (token key in VELLORA_TEST_TOKEN_KEY)
//
// Service calls (need "Authorization: Bearer <JWT HS256 signed with the key, aud https://storage.azure.com,
// not expired>" and an x-ms-version header):
//   GET  /{filesystem}?resource=filesystem&recursive=false[&directory=D][&continuation=C][&maxResults=N]
//        -> 200 {"paths":[{"name","isDirectory":"true"?,"contentLength":"123",...}]}, header
//           x-ms-continuation while more pages follow
//   HEAD /{filesystem}/{path}?action=getAccessControl -> 200 with x-ms-acl, x-ms-owner, x-ms-group,
//        x-ms-permissions
// Errors answer with the service's status, x-ms-error-code and {"error":{"code","message"}}.
//
// Test-only admin calls (no token):
//   PUT    /__admin/tree   the tree to serve, as JSON:
//            {"filesystem": "data",            (default "data")
//             "pageSize": 5000,                (entries per page at most; default 5000)
//             "numbers": false,                (true: contentLength as a JSON number, not a string)
//             "defaultAcl": "user::rwx,...",   (ACL of entries without one, and of implied folders)
//             "failList": ["dir", ""],         (List Paths of these directories answers 500; "" = root)
//             "brokenList": ["dir"],           (List Paths of these answers 200 with a body that is no JSON)
//             "failPage": {"dir": 2},          (List Paths of "dir" answers 500 from its 2nd page on)
//             "busyPages": {"dir": 1},         (each page of "dir" after the first answers 503 this many
//                                               times before it is served)
//             "entries": [{"path": "a/b.txt", "size": 12, "acl": "user:OID:r--,...", "failAcl": false,
//                          "delayMs": 0 (Get Access Control answers after this long),
//                          "busyAcl": 0 (its first n Get Access Control calls answer 503 ServerBusy),
//                          "stallAcl": 0 (its first n Get Access Control calls are never answered)},
//                         {"path": "a", "dir": true, "acl": "..."}]}
//          Entries are listed in the order given; folders named only as parents exist implicitly (they
//          are listed after the entries given for their level). Putting a tree resets the counters.
//   GET    /__admin/stats  {"listPaths": n (pages served), "getAccessControl": n, "refused": n,
//                           "aclInFlightMax": n (most Get Access Control calls open at once),
//                           "calls": [{"op": "listPaths", "directory": "", "continuation": false,
//                                      "maxResults": n or null}, {"op": "getAccessControl", "path": p}, ...]}
//   DELETE /__admin/stats  resets the counters.
"use strict";

const http = require("http");
const crypto = require("crypto");

const port = Number(process.argv[2] || 0);
const tokenKey = process.env.VELLORA_TEST_TOKEN_KEY || "";
const AUDIENCES = new Set(["https://storage.azure.com", "https://storage.azure.com/"]);

let tree = { filesystem: "data", pageSize: 5000, numbers: false, defaultAcl: "user::rwx,group::r-x,other::---",
             failList: new Set(), brokenList: new Set(), entries: new Map() };
let stats;
let aclInFlight = 0;
function resetStats() { stats = { listPaths: 0, getAccessControl: 0, refused: 0, aclInFlightMax: 0, calls: [] }; }
resetStats();

function loadTree(desc) {
  const t = {
    filesystem: desc.filesystem || "data",
    pageSize: Math.max(1, Number(desc.pageSize) || 5000),
    numbers: !!desc.numbers,
    defaultAcl: desc.defaultAcl || "user::rwx,group::r-x,other::---",
    failList: new Set(desc.failList || []),
    brokenList: new Set(desc.brokenList || []),
    failPage: new Map(Object.entries(desc.failPage || {}).map(([d, n]) => [d, Number(n)])),
    busyPages: new Map(Object.entries(desc.busyPages || {}).map(([d, n]) => [d, Number(n)])),
    busyServed: new Map(),   // "dir:start" -> 503 answers given
    entries: new Map(),   // path -> {path, dir, size, acl, failAcl, delayMs}
  };
  const add = (e) => {
    const path = String(e.path || "").replace(/^\/+|\/+$/g, "");
    if (!path) throw new Error("an entry without a path");
    const parts = path.split("/");
    const entry = { path, dir: !!e.dir, size: e.dir ? 0 : Number(e.size || 0), acl: e.acl || t.defaultAcl,
                    failAcl: !!e.failAcl, delayMs: Math.max(0, Number(e.delayMs) || 0),
                    busyAcl: Number(e.busyAcl) || 0, stallAcl: Number(e.stallAcl) || 0, implied: false };
    if (t.entries.has(path)) {
      // Declared after being implied as a parent: the declaration wins, keeping its place.
      Object.assign(t.entries.get(path), entry);
    } else {
      t.entries.set(path, entry);
    }
    for (let i = 1; i < parts.length; i++) {
      const parent = parts.slice(0, i).join("/");
      if (!t.entries.has(parent)) t.entries.set(parent, { path: parent, dir: true, size: 0, acl: t.defaultAcl, implied: true });
    }
  };
  for (const e of desc.entries || []) add(e);
  return t;
}

function childrenOf(dir) {
  const declared = [], implied = [];
  for (const e of tree.entries.values()) {
    const slash = e.path.lastIndexOf("/");
    const parent = slash < 0 ? "" : e.path.slice(0, slash);
    if (parent === dir) (e.implied ? implied : declared).push(e);
  }
  return declared.concat(implied);
}

function fail(res, status, code, message, head) {
  stats.refused += status === 401 || status === 403 ? 1 : 0;
  const body = JSON.stringify({ error: { code, message: `${message}\nRequestId:${crypto.randomUUID()}\nTime:${new Date().toISOString()}` } });
  res.writeHead(status, { "Content-Type": "application/json;charset=utf-8", "x-ms-error-code": code,
                          "x-ms-request-id": crypto.randomUUID(),
                          ...(status === 401 ? { "WWW-Authenticate": "Bearer authorization_uri=https://login.microsoftonline.com/common/oauth2/authorize resource_id=https://storage.azure.com" } : {}),
                          ...(head ? {} : { "Content-Length": Buffer.byteLength(body) }) });
  res.end(head ? undefined : body);
}

function b64urlDecode(s) {
  return Buffer.from(s.replace(/-/g, "+").replace(/_/g, "/"), "base64");
}

// Returns an error text, or "" when the token is good.
function checkToken(auth) {
  if (!auth) return "missing";
  const m = /^Bearer\s+(\S+)$/.exec(auth);
  if (!m) return "not a bearer token";
  const parts = m[1].split(".");
  if (parts.length !== 3) return "not a JWT";
  let header, claims;
  try {
    header = JSON.parse(b64urlDecode(parts[0]).toString("utf8"));
    claims = JSON.parse(b64urlDecode(parts[1]).toString("utf8"));
  } catch (e) {
    return "unreadable JWT";
  }
  if (header.alg !== "HS256" || !tokenKey) return "unsupported signature";
  const expected = crypto.createHmac("sha256", tokenKey).update(`${parts[0]}.${parts[1]}`).digest();
  const given = b64urlDecode(parts[2]);
  if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) return "bad signature";
  const now = Math.floor(Date.now() / 1000);
  if (!AUDIENCES.has(claims.aud)) return "wrong audience";
  if (typeof claims.exp !== "number" || claims.exp <= now) return "expired";
  if (typeof claims.nbf === "number" && claims.nbf > now + 300) return "not yet valid";
  return "";
}

function listPaths(req, res, url, fsName) {
  const q = url.searchParams;
  if (!q.has("recursive")) return fail(res, 400, "MissingRequiredQueryParameter", "A query parameter that's mandatory for this request is not specified.");
  if (q.get("recursive") !== "false" && q.get("recursive") !== "true") return fail(res, 400, "InvalidQueryParameterValue", "Value for one of the query parameters specified in the request URI is invalid.");
  if (fsName !== tree.filesystem) return fail(res, 404, "FilesystemNotFound", "The specified filesystem does not exist.");
  const dir = (q.get("directory") || "").replace(/^\/+|\/+$/g, "");
  stats.listPaths++;
  stats.calls.push({ op: "listPaths", directory: dir, continuation: q.has("continuation"),
                     maxResults: q.has("maxResults") ? Number(q.get("maxResults")) : null });
  if (tree.failList.has(dir)) return fail(res, 500, "InternalError", "The server encountered an internal error. Please retry the request.");
  if (tree.brokenList.has(dir)) {
    res.writeHead(200, { "Content-Type": "application/json;charset=utf-8" });
    return res.end('{"paths":[{"name":"x", "contentLength": "1"');
  }
  if (dir && !(tree.entries.has(dir) && tree.entries.get(dir).dir)) return fail(res, 404, "PathNotFound", "The specified path does not exist.");
  if (q.get("recursive") === "true") return fail(res, 400, "UnsupportedQueryParameter", "This fake lists one level only.");

  const all = childrenOf(dir);
  let start = 0;
  if (q.has("continuation")) {
    const tokenText = b64urlDecode(q.get("continuation")).toString("utf8");
    const m = /^(\d+):(.*)$/s.exec(tokenText);
    if (!m || m[2] !== dir) return fail(res, 400, "InvalidQueryParameterValue", "The continuation token is invalid.");
    start = Number(m[1]);
  }
  let size = tree.pageSize;
  if (q.has("maxResults")) {
    const n = Number(q.get("maxResults"));
    if (!Number.isInteger(n) || n < 1) return fail(res, 400, "InvalidQueryParameterValue", "Value for one of the query parameters specified in the request URI is invalid.");
    size = Math.min(size, n);
  }
  if (tree.failPage.has(dir) && 1 + Math.floor(start / size) >= tree.failPage.get(dir)) {
    return fail(res, 500, "InternalError", "The server encountered an internal error. Please retry the request.");
  }
  if (start > 0 && tree.busyPages.has(dir)) {
    const key = `${dir}:${start}`;
    const given = tree.busyServed.get(key) || 0;
    if (given < tree.busyPages.get(dir)) {
      tree.busyServed.set(key, given + 1);
      return fail(res, 503, "ServerBusy", "Operations per second is over the account limit.");
    }
  }
  const page = all.slice(start, start + size);
  const headers = { "Content-Type": "application/json;charset=utf-8", "x-ms-version": req.headers["x-ms-version"],
                    "x-ms-request-id": crypto.randomUUID() };
  if (start + size < all.length) {
    headers["x-ms-continuation"] = Buffer.from(`${start + size}:${dir}`).toString("base64").replace(/=+$/, "");
  }
  const body = JSON.stringify({
    paths: page.map((e) => {
      const p = { name: e.path, contentLength: tree.numbers ? e.size : String(e.size),
                  lastModified: new Date(0).toUTCString(), etag: "0x8DC0000000000000", owner: "$superuser",
                  group: "$superuser", permissions: e.dir ? "rwxr-x---" : "rw-r-----" };
      if (e.dir) p.isDirectory = "true";
      return p;
    }),
  });
  headers["Content-Length"] = Buffer.byteLength(body);
  res.writeHead(200, headers);
  res.end(body);
}

function getAccessControl(req, res, url, fsName, path) {
  if (fsName !== tree.filesystem) return fail(res, 404, "FilesystemNotFound", "The specified filesystem does not exist.", true);
  stats.getAccessControl++;
  stats.calls.push({ op: "getAccessControl", path });
  const e = tree.entries.get(path);
  if (e && e.stallAcl > 0) {
    e.stallAcl--;
    return;   // never answered; the client gives up on it
  }
  if (e && e.busyAcl > 0) {
    e.busyAcl--;
    return fail(res, 503, "ServerBusy", "Operations per second is over the account limit.", true);
  }
  if (e && e.delayMs) {
    stats.aclInFlightMax = Math.max(stats.aclInFlightMax, ++aclInFlight);
    return setTimeout(() => { aclInFlight--; answerAccessControl(req, res, e); }, e.delayMs);
  }
  stats.aclInFlightMax = Math.max(stats.aclInFlightMax, aclInFlight + 1);
  answerAccessControl(req, res, e);
}

function answerAccessControl(req, res, e) {
  if (!e) return fail(res, 404, "PathNotFound", "The specified path does not exist.", true);
  if (e.failAcl) return fail(res, 403, "AuthorizationPermissionMismatch", "This request is not authorized to perform this operation using this permission.", true);
  res.writeHead(200, { "x-ms-owner": "$superuser", "x-ms-group": "$superuser",
                       "x-ms-permissions": e.dir ? "rwxr-x---" : "rw-r-----", "x-ms-acl": e.acl,
                       "x-ms-version": req.headers["x-ms-version"], "x-ms-request-id": crypto.randomUUID(),
                       "Content-Length": 0 });
  res.end();
}

function admin(req, res, url, body) {
  const send = (status, obj) => {
    const text = JSON.stringify(obj);
    res.writeHead(status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
    res.end(text);
  };
  if (url.pathname === "/__admin/tree" && req.method === "PUT") {
    try {
      tree = loadTree(JSON.parse(body.toString("utf8")));
    } catch (e) {
      return send(400, { error: String(e.message || e) });
    }
    resetStats();
    return send(200, { entries: tree.entries.size });
  }
  if (url.pathname === "/__admin/stats" && req.method === "GET") return send(200, stats);
  if (url.pathname === "/__admin/stats" && req.method === "DELETE") { resetStats(); return send(200, stats); }
  return send(404, { error: "no such admin call" });
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on("data", (c) => chunks.push(c));
  req.on("end", () => {
    let url;
    try {
      url = new URL(req.url, "http://127.0.0.1");
    } catch (e) {
      return fail(res, 400, "InvalidUri", "The request URI is invalid.");
    }
    if (url.pathname.startsWith("/__admin/")) return admin(req, res, url, Buffer.concat(chunks));
    const head = req.method === "HEAD";
    const problem = checkToken(req.headers["authorization"]);
    if (problem === "missing") return fail(res, 401, "NoAuthenticationInformation", "Server failed to authenticate the request. Please refer to the information in the www-authenticate header.", head);
    if (problem) return fail(res, 401, "InvalidAuthenticationInfo", `Server failed to authenticate the request. Please refer to the information in the www-authenticate header. (${problem})`, head);
    if (!req.headers["x-ms-version"]) return fail(res, 400, "MissingRequiredHeader", "An HTTP header that's mandatory for this request is not specified.", head);

    let segments;
    try {
      segments = url.pathname.split("/").slice(1).map(decodeURIComponent);
    } catch (e) {
      return fail(res, 400, "InvalidUri", "The request URI is invalid.", head);
    }
    const fsName = segments[0];
    const path = segments.slice(1).join("/").replace(/\/+$/, "");
    if (req.method === "GET" && segments.length === 1 && fsName) {
      if (!url.searchParams.has("resource")) return fail(res, 400, "MissingRequiredQueryParameter", "A query parameter that's mandatory for this request is not specified.");
      if (url.searchParams.get("resource") !== "filesystem") return fail(res, 400, "InvalidQueryParameterValue", "Value for one of the query parameters specified in the request URI is invalid.");
      return listPaths(req, res, url, fsName);
    }
    if (head && path) {
      if (url.searchParams.get("action") !== "getAccessControl") return fail(res, 400, "InvalidQueryParameterValue", "Value for one of the query parameters specified in the request URI is invalid.", head);
      return getAccessControl(req, res, url, fsName, path);
    }
    return fail(res, 400, "UnsupportedHttpVerb", "The resource doesn't support the specified HTTP verb.", head);
  });
});

server.keepAliveTimeout = 30000;
server.listen(port, "127.0.0.1", () => {
  console.log(`fake Data Lake listening on 127.0.0.1:${server.address().port}`);
});
process.on("SIGTERM", () => server.close(() => process.exit(0)));
