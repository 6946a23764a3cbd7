// The one upload an applied repair may end with: the user's "修复后上传一次" grant holds for one flash of
// a candidate whose main program and extra sources were verified, and is gone afterwards in every case.
import type { AiUpload } from '../../build_run/build_run';
import { agent_record, k_agent_lines } from './agent_texts';

export const k_grant_stale = k_agent_lines.grantStale;
export const k_not_verified = k_agent_lines.notVerified;
export const k_upload_unfinished = k_agent_lines.uploadUnfinished;

export interface RepairUploadSteps {
  /** What the candidate compiled with; absent when it compiled without a record of them. */
  verified: { source: string; members: string } | undefined;
  /** Whether the grant taken when the repair started still holds. */
  granted(): boolean;
  /** The application's upload of the open project; true when it succeeded. */
  upload(options: AiUpload): Promise<boolean>;
  port(): string;
  /** Switches the upload grant off. */
  revoke(): void;
}

/** Uploads the applied repair once; answers the feed's record of what happened. */
export async function upload_repair(steps: RepairUploadSteps): Promise<string> {
  try {
    if (!steps.verified) return k_not_verified;
    if (!steps.granted()) return k_grant_stale;
    const check = () => {
      if (!steps.granted()) throw new Error(k_grant_stale);
    };
    const port = steps.port();
    return (await steps.upload({ ...steps.verified, check })) ? agent_record('uploaded', { portRaw: port }) : k_upload_unfinished;
  } catch {
    return k_upload_unfinished;
  } finally {
    steps.revoke();
  }
}
