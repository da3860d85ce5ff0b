// An HTTP service on 127.0.0.1 for the end-to-end tests: start() listens on a free port, env()
// is the environment that points nurvex's embedding client at it, stop() closes it with its
// connections.
import http from "node:http";

export function loopbackService(handler) {
  const service = { server: http.createServer(handler) };
  service.start = () => new Promise((done) => service.server.listen(0, "127.0.0.1", done));
  service.env = () => ({ ...process.env, REMOTE_EMBEDDING_URL: `http://127.0.0.1:${service.server.address().port}/embed` });
  service.stop = () => {
    service.server.closeAllConnections();
    service.server.close();
  };
  return service;
}
