// An update channel of the tests' own: an Ed25519 publisher made with openssl, the signed envelope of an
// offer and the channel document that names the loopback service and the publisher's key.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

export const k_envelope_path = "/zarn-updates/v1/linux-x86_64/latest.json";

/** Where the installer of `version` is served below the channel's base address. */
export function installerPath(version) {
  return `/zarn-updates/releases/${version}/ZARN-V${version}-linux-x86_64.tar.gz`;
}

/**
 * Signs an offer of `version` with `installer` (its bytes) served from `base`, writing the key and the
 * channel document into `folder`; resolves the envelope text and the channel document's path.
 */
export function signedOffer({ folder, base, version, installer, notes }) {
  const openssl = (...args) => execFileSync("openssl", args);
  const key = join(folder, "publisher.pem");
  openssl("genpkey", "-algorithm", "ed25519", "-out", key);
  const publicKey = openssl("pkey", "-in", key, "-pubout", "-outform", "DER").subarray(-32).toString("hex");
  const payload = JSON.stringify({
    schema: 1, app: "zarn-build-engine-v91", channel: "v1", target: "linux-x86_64", version,
    notes, publishedAt: "2026-12-18T06:00:00Z", url: `${base}${installerPath(version)}`, size: installer.length,
    sha256: createHash("sha256").update(installer).digest("hex"),
  });
  writeFileSync(join(folder, "payload"), payload);
  const signature = openssl("pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", join(folder, "payload")).toString("hex");
  const channel = join(folder, "channel.json");
  writeFileSync(channel, JSON.stringify({
    endpoint: `${base}${k_envelope_path}`, downloadPrefix: `${base}/zarn-updates/releases/`, publicKey, channel: "v1",
  }));
  return { envelope: JSON.stringify({ payload, signature }), channel };
}
