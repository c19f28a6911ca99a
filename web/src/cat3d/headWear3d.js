// What the 3D cat puts on and holds: the knitted Santa hat and the crown on the head-top mount,
// and the knitting itself (two needles between the paws, the growing piece, the yarn ball).
import * as THREE from 'three';

export class HeadWear3D {
  constructor() {
    this.red = new THREE.MeshStandardMaterial({ color: '#c8202c', roughness: 0.85 });
    this.white = new THREE.MeshStandardMaterial({ color: '#f6f4ee', roughness: 0.95 });
    this.gold = new THREE.MeshStandardMaterial({ color: '#e8b830', roughness: 0.35, metalness: 0.6 });
    this.needleMat = new THREE.MeshStandardMaterial({ color: '#d9c9a8', roughness: 0.4 });
    this.hat = new THREE.Group(); this.hat.name = 'santa-hat';
    const cone = new THREE.Mesh(new THREE.ConeGeometry(0.36, 0.5, 28), this.red); cone.position.y = 0.27; cone.rotation.z = -0.18;
    const brim = new THREE.Mesh(new THREE.TorusGeometry(0.34, 0.06, 10, 30), this.white); brim.rotation.x = Math.PI / 2; brim.position.y = 0.03;
    const pom = new THREE.Mesh(new THREE.SphereGeometry(0.07, 14, 10), this.white); pom.position.set(0.1, 0.52, 0);
    this.hat.add(cone, brim, pom);
    this.crown = new THREE.Group(); this.crown.name = 'crown';
    const band = new THREE.Mesh(new THREE.CylinderGeometry(0.2, 0.21, 0.1, 24, 1, true), this.gold); band.position.y = 0.05;
    this.crown.add(band);
    for (let i = 0; i < 5; i += 1) {
      const a = (i / 5) * Math.PI * 2;
      const spike = new THREE.Mesh(new THREE.ConeGeometry(0.05, 0.12, 8), this.gold);
      spike.position.set(Math.sin(a) * 0.19, 0.15, Math.cos(a) * 0.19);
      this.crown.add(spike);
    }
    this.knitting = new THREE.Group(); this.knitting.name = 'knitting';
    this.needles = [0, 1].map(() => { const n = new THREE.Mesh(new THREE.CylinderGeometry(0.008, 0.008, 0.42, 6), this.needleMat); this.knitting.add(n); return n; });
    this.piece = new THREE.Mesh(new THREE.CylinderGeometry(0.16, 0.16, 1, 20, 1, true), this.red);
    this.knitting.add(this.piece);
    this.ball = new THREE.Mesh(new THREE.SphereGeometry(0.1, 16, 12), this.red);
    this.ball.position.set(0.55, 0.1, 0.7);
    this.knitting.add(this.ball);
    this.knitting.visible = false;
    this.hatShown = false; this.crownShown = false;
    this.hat.visible = false; this.crown.visible = false;
  }
  // On a (re)built body: the head-top mount sits on its crown.
  attach(body) {
    body.head.add(this.hat, this.crown);
    const top = (body.samples?.at(-1)?.[1] ?? 1.98) - 1.56;
    this.hat.position.set(0, top - 0.1, -0.02);
    this.crown.position.set(0, top - 0.05, 0);
    // The knitting hangs beside the body (at the same place), so a character shown in the cat's
    // place holds it too.
    (body.group.parent ?? body.group).add(this.knitting);
  }
  setHat(on) { this.hatShown = on; this.hat.visible = on; if (on) this.crown.visible = false; else this.crown.visible = this.crownShown; }
  setCrown(on) { this.crownShown = on; this.crown.visible = on && !this.hatShown; }
  pose({ knit, phase, paws, progress }) {
    this.knitting.visible = knit > 0.05;
    if (!this.knitting.visible || !paws) return;
    const [l, r] = paws;
    const mid = l.clone().add(r).multiplyScalar(0.5);
    this.needles.forEach((n, i) => {
      const p = i ? r : l;
      n.position.copy(p).lerp(mid, 0.4); n.position.y += 0.05;
      n.rotation.set(0.9, 0, (i ? -1 : 1) * (0.7 + 0.12 * Math.sin(phase)));
    });
    const h = 0.04 + 0.22 * Math.min(1, progress);
    this.piece.scale.set(1, h, 1);
    this.piece.position.set(mid.x, mid.y - h / 2 - 0.02, mid.z + 0.02);
    this.ball.rotation.y = phase * 0.3;
  }
  dispose() {
    for (const g of [this.hat, this.crown, this.knitting]) g.traverse((m) => m.geometry?.dispose());
    for (const m of [this.red, this.white, this.gold, this.needleMat]) m.dispose();
  }
}
