'use strict';
// A stand-in for the Microsoft identity platform and Microsoft Graph, for tests on the loopback interface.
//
// Identity provider on the first port:
//   GET  /<tenant>/oauth2/v2.0/authorize  authorization code flow of a public client: checks the client id,
//        accepts only loopback redirect URIs, requires PKCE (S256) and redirects with code and state.
//   POST /<tenant>/oauth2/v2.0/token      grant_type authorization_code (checks client id, redirect URI and
//        the PKCE verifier against the challenge) and refresh_token (one refresh token serves any resource;
//        it is rotated on every use). Access tokens are HS256 JWTs signed with VELLORA_TEST_TOKEN_KEY, with
//        the claims the Blob emulator's "--oauth basic" mode checks (nbf, exp, iat, iss, aud, oid, tid).
//   POST /test/fail-next?what=authorize|token|graph   makes the next such call fail (test hook)
//   POST /test/token-lifetime?seconds=N                lifetime of the tokens issued from now on
//   GET  /test/stats                                  counts of calls, as JSON
// Microsoft Graph on the second port:
//   GET  /v1.0/me  checks the bearer token (signature, lifetime, audience) and answers {"id": <user oid>}.
//
// Usage: node server.js IDP_PORT GRAPH_PORT
// Environment: VELLORA_TEST_TOKEN_KEY (required), VELLORA_TEST_TENANT_ID, VELLORA_TEST_CLIENT_ID,
// VELLORA_TEST_USER_OID.

const http = require('http');
const crypto = require('crypto');

const [idpPort, graphPort] = process.argv.slice(2).map(Number);
const tokenKey = process.env.VELLORA_TEST_TOKEN_KEY;
if (!idpPort || !graphPort || !tokenKey) {
  console.error('usage: VELLORA_TEST_TOKEN_KEY=... node server.js IDP_PORT GRAPH_PORT');
  process.exit(2);
}
const TENANT = process.env.VELLORA_TEST_TENANT_ID || '5d7c0e3a-9b1f-4e2d-8c6a-1f0e2d3c4b5a';
const CLIENT = process.env.VELLORA_TEST_CLIENT_ID || 'c3a1e5f7-2b4d-4f6a-8e0c-9d1b3f5a7c9e';
const USER = process.env.VELLORA_TEST_USER_OID || '8e2f4a6c-1d3b-4c5e-9f7a-0b2d4f6e8a1c';
const GRAPH = `http://127.0.0.1:${graphPort}`;
let tokenLifetime = 3600;   // seconds; /test/token-lifetime changes it
const CODE_LIFETIME = 300;

const codes = new Map();          // code -> { redirectUri, challenge, scope, expires }
const refreshTokens = new Map();  // refresh token -> true while it may be used
const failNext = { authorize: false, token: false, graph: false };
const stats = { authorize: 0, codeRedeemed: 0, refreshed: 0, graph: 0 };

const b64url = (buf) => Buffer.from(buf).toString('base64url');
const random = (n = 32) => b64url(crypto.randomBytes(n));
const now = () => Math.floor(Date.now() / 1000);

function sign(claims) {
  const head = b64url(JSON.stringify({ alg: 'HS256', typ: 'JWT' }));
  const body = b64url(JSON.stringify(claims));
  const sig = crypto.createHmac('sha256', tokenKey).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${sig}`;
}

function verify(token) {
  const parts = String(token || '').split('.');
  if (parts.length !== 3) return null;
  const expected = crypto.createHmac('sha256', tokenKey).update(`${parts[0]}.${parts[1]}`).digest();
  const given = Buffer.from(parts[2], 'base64url');
  if (given.length !== expected.length || !crypto.timingSafeEqual(given, expected)) return null;
  let claims;
  try { claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8')); } catch { return null; }
  const t = now();
  if (!(claims.nbf <= t && t < claims.exp)) return null;
  return claims;
}

// The audience of a token for "<resource>/.default", as the real service names the resource.
function audienceFor(scope) {
  const resources = String(scope || '').split(' ').filter((s) => s && !['openid', 'profile', 'email', 'offline_access'].includes(s));
  if (resources.length !== 1 || !resources[0].endsWith('/.default')) return null;
  let url;
  try { url = new URL(resources[0].slice(0, -'/.default'.length)); } catch { return null; }
  const resource = url.origin + url.pathname.replace(/\/+$/, '');
  if (resource === 'https://storage.azure.com') return resource;
  if (resource === GRAPH || resource === 'https://graph.microsoft.com') return resource;
  if (url.protocol === 'http:' && url.hostname === '127.0.0.1' && url.pathname.replace(/\/+$/, '') === '')
    return resource;   // another test service on the loopback interface
  if (url.protocol !== 'https:') return null;
  // A storage account's blob endpoint: https://<account>.blob.<suffix>, or path style https://127.0.0.1:<port>/<account>.
  const labels = url.hostname.split('.');
  if (labels.length > 2 && labels[1] === 'blob' && url.pathname.replace(/\/+$/, '') === '')
    return `https://${labels[0]}.blob.core.windows.net`;
  const segments = url.pathname.split('/').filter(Boolean);
  if (url.hostname === '127.0.0.1' && segments.length === 1) return `https://${segments[0]}.blob.core.windows.net`;
  return null;
}

function issueTokens(scope) {
  const aud = audienceFor(scope);
  if (!aud) return null;
  const t = now();
  const accessToken = sign({
    aud, iss: `https://sts.windows.net/${TENANT}/`, iat: t, nbf: t - 60, exp: t + tokenLifetime,
    oid: USER, tid: TENANT, sub: USER, appid: CLIENT, scp: 'user_impersonation', ver: '1.0',
  });
  const refreshToken = random(48);
  refreshTokens.set(refreshToken, true);
  return {
    token_type: 'Bearer', scope, expires_in: tokenLifetime, ext_expires_in: tokenLifetime,
    access_token: accessToken, refresh_token: refreshToken,
  };
}

function isLoopbackRedirect(uri) {
  try {
    const u = new URL(uri);
    return u.protocol === 'http:' && ['127.0.0.1', 'localhost', '[::1]'].includes(u.hostname) && !u.username && !u.password;
  } catch { return false; }
}

function send(res, status, body, headers = {}) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, {
    'Content-Type': typeof body === 'string' ? 'text/plain; charset=utf-8' : 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text), 'Cache-Control': 'no-store', ...headers,
  });
  res.end(text);
}

const oauthError = (res, error, description, status = 400) => send(res, status, { error, error_description: description });

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
  });
}

function authorize(req, res, query) {
  stats.authorize++;
  const redirectUri = query.get('redirect_uri') || '';
  if (query.get('client_id') !== CLIENT) return send(res, 400, 'unauthorized_client: unknown client id');
  if (!isLoopbackRedirect(redirectUri)) return send(res, 400, 'invalid_request: the redirect URI is not a loopback address');
  const back = new URL(redirectUri);
  const state = query.get('state');
  const redirect = (params) => {
    for (const [k, v] of Object.entries(params)) back.searchParams.set(k, v);
    if (state !== null) back.searchParams.set('state', state);
    res.writeHead(302, { Location: back.toString(), 'Content-Length': 0 });
    res.end();
  };
  if (failNext.authorize) {
    failNext.authorize = false;
    return redirect({ error: 'access_denied', error_description: 'The user has denied access to the scope requested by the client application.' });
  }
  if (query.get('response_type') !== 'code') return redirect({ error: 'unsupported_response_type', error_description: 'Only code is supported.' });
  if (!query.get('code_challenge') || query.get('code_challenge_method') !== 'S256')
    return redirect({ error: 'invalid_request', error_description: 'PKCE with code_challenge_method S256 is required.' });
  if (!state) return redirect({ error: 'invalid_request', error_description: 'state is required by this test server.' });
  if (!audienceFor(query.get('scope'))) return redirect({ error: 'invalid_scope', error_description: 'One resource scope ending in /.default is required.' });
  const code = random(32);
  codes.set(code, { redirectUri, challenge: query.get('code_challenge'), scope: query.get('scope'), expires: now() + CODE_LIFETIME });
  return redirect({ code });
}

async function token(req, res) {
  const form = new URLSearchParams(await readBody(req));
  if (!String(req.headers['content-type'] || '').startsWith('application/x-www-form-urlencoded'))
    return oauthError(res, 'invalid_request', 'The body must be application/x-www-form-urlencoded.');
  if (form.get('client_id') !== CLIENT) return oauthError(res, 'invalid_client', 'Unknown client id.', 401);
  if (form.has('client_secret') || form.has('client_assertion'))
    return oauthError(res, 'invalid_client', 'AADSTS700025: Client is public so neither client_assertion nor client_secret should be presented.', 401);
  if (failNext.token) {
    failNext.token = false;
    return oauthError(res, 'invalid_grant', 'AADSTS50173: The provided grant has expired.');
  }
  const grant = form.get('grant_type');
  let answer;
  if (grant === 'authorization_code') {
    const entry = codes.get(form.get('code') || '');
    codes.delete(form.get('code') || '');
    if (!entry || entry.expires < now()) return oauthError(res, 'invalid_grant', 'The authorization code is unknown, used or expired.');
    if (form.get('redirect_uri') !== entry.redirectUri) return oauthError(res, 'invalid_grant', 'The redirect URI differs from the one of the authorization request.');
    const verifier = form.get('code_verifier') || '';
    if (crypto.createHash('sha256').update(verifier).digest('base64url') !== entry.challenge)
      return oauthError(res, 'invalid_grant', 'The code_verifier does not match the code_challenge.');
    answer = issueTokens(entry.scope);
    stats.codeRedeemed++;
  } else if (grant === 'refresh_token') {
    const rt = form.get('refresh_token') || '';
    if (!refreshTokens.get(rt)) return oauthError(res, 'invalid_grant', 'The refresh token is unknown or was already used.');
    refreshTokens.delete(rt);
    answer = issueTokens(form.get('scope'));
    if (!answer) return oauthError(res, 'invalid_scope', 'One resource scope ending in /.default is required.');
    stats.refreshed++;
  } else {
    return oauthError(res, 'unsupported_grant_type', `Grant type ${grant} is not supported.`);
  }
  if (!answer) return oauthError(res, 'invalid_scope', 'One resource scope ending in /.default is required.');
  return send(res, 200, answer);
}

const idp = http.createServer(async (req, res) => {
  try {
    const url = new URL(req.url, `http://127.0.0.1:${idpPort}`);
    const base = `/${TENANT}/oauth2/v2.0/`;
    console.log(`${req.method} ${url.pathname}`);
    if (req.method === 'GET' && url.pathname === `${base}authorize`) return authorize(req, res, url.searchParams);
    if (req.method === 'POST' && url.pathname === `${base}token`) return await token(req, res);
    if (req.method === 'POST' && url.pathname === '/test/fail-next') {
      const what = url.searchParams.get('what');
      if (!(what in failNext)) return send(res, 400, 'what must be authorize, token or graph');
      failNext[what] = true;
      return send(res, 200, { ok: true });
    }
    if (req.method === 'POST' && url.pathname === '/test/token-lifetime') {
      tokenLifetime = Math.max(1, Number(url.searchParams.get('seconds')) || 3600);
      return send(res, 200, { ok: true });
    }
    if (req.method === 'GET' && url.pathname === '/test/stats') return send(res, 200, stats);
    return send(res, 404, 'not found');
  } catch (e) {
    return send(res, 500, String(e && e.message));
  }
});

const graph = http.createServer((req, res) => {
  const url = new URL(req.url, GRAPH);
  console.log(`graph ${req.method} ${url.pathname}`);
  if (req.method !== 'GET' || url.pathname !== '/v1.0/me')
    return send(res, 404, { error: { code: 'Request_ResourceNotFound', message: 'Not found.' } });
  stats.graph++;
  if (failNext.graph) {
    failNext.graph = false;
    return send(res, 401, { error: { code: 'InvalidAuthenticationToken', message: 'Access token validation failure.' } });
  }
  const header = String(req.headers.authorization || '');
  const claims = header.startsWith('Bearer ') ? verify(header.slice(7)) : null;
  if (!claims || claims.aud !== GRAPH)
    return send(res, 401, { error: { code: 'InvalidAuthenticationToken', message: 'Access token is missing, invalid or not for Microsoft Graph.' } });
  return send(res, 200, {
    '@odata.context': `${GRAPH}/v1.0/$metadata#users/$entity`, id: claims.oid,
    displayName: 'Test User', userPrincipalName: 'test.user@brenmoor.example',
  });
});

idp.keepAliveTimeout = 30000;
graph.keepAliveTimeout = 30000;
idp.listen(idpPort, '127.0.0.1');
graph.listen(graphPort, '127.0.0.1');
const stop = () => { idp.close(); graph.close(); process.exit(0); };
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
