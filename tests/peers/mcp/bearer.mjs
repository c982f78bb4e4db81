// Loaded with `node --import` ahead of a program that has no way to add a
// request header: every HTTP request it makes (fetch, undici, node:http)
// carries "Authorization: Bearer $TARVELIN_MCP_TOKEN".
import http from 'node:http';
import { syncBuiltinESMExports } from 'node:module';
import { Agent, setGlobalDispatcher } from 'undici';

const auth = `Bearer ${process.env.TARVELIN_MCP_TOKEN}`;

setGlobalDispatcher(new Agent().compose((dispatch) => (options, handler) => {
  const headers = Array.isArray(options.headers)
    ? [...options.headers, 'authorization', auth]
    : { ...(options.headers ?? {}), authorization: auth };
  return dispatch({ ...options, headers }, handler);
}));

const request = http.request;
http.request = (...args) => {
  const req = request(...args);
  if (!req.hasHeader('authorization')) req.setHeader('authorization', auth);
  return req;
};
http.get = (...args) => {
  const req = http.request(...args);
  req.end();
  return req;
};
syncBuiltinESMExports();
