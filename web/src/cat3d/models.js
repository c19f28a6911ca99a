// The glTF loader the 3D characters use, with the meshopt decoder for compressed geometry. The
// decoder is WebAssembly: compiled once, on first use (the pages' policy allows that and no eval).
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { MeshoptDecoder } from 'three/examples/jsm/libs/meshopt_decoder.module.js';

let ready = null;
// Resolves once the decoder is compiled; rejects when it cannot be (logged once).
export function meshoptReady() {
  ready ??= MeshoptDecoder.ready.then(() => MeshoptDecoder, (e) => {
    console.warn('[Pimbrel-3D] meshopt decoder unavailable:', e?.message ?? e);
    throw e;
  });
  return ready;
}

export async function gltfLoader() {
  const loader = new GLTFLoader();
  loader.setMeshoptDecoder(await meshoptReady());
  return loader;
}
