// The page's side of the PDF worker: started from the bundled worker text on first use, one
// request per run, replies paired by id. A worker failure rejects the runs in flight and the
// next run starts a fresh worker; an error reply rejects its own run only.
import workerSource from './pdfWorker.js?worker-source';
import { WorkerClient } from '../../runtime/workerClient.js';

export { NO_WORKER, WORKER_CRASHED, RUN_FAILED, CANCELLED } from '../../runtime/workerClient.js';

export class PdfEngine extends WorkerClient {
  constructor({ WorkerImpl = globalThis.Worker, source = workerSource } = {}) {
    super({ WorkerImpl, source });
  }
}
