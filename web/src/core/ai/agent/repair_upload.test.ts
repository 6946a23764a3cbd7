import { describe, expect, it } from 'vitest';

import type { AiUpload } from '../../build_run/build_run';
import { k_grant_stale, k_not_verified, k_upload_unfinished, upload_repair } from './repair_upload';

describe('the upload after a repair', () => {
  function steps(options: { verified?: boolean; granted?: boolean[]; upload?: (ai: AiUpload) => Promise<boolean> }) {
    const answers = [...(options.granted ?? [true])];
    const seen = { uploads: [] as AiUpload[], revoked: 0 };
    return {
      seen,
      steps: {
        verified: options.verified === false ? undefined : { source: 'sha-code', members: 'sha-members' },
        granted: () => (answers.length > 1 ? answers.shift()! : answers[0]),
        upload: async (ai: AiUpload) => {
          seen.uploads.push(ai);
          return options.upload ? options.upload(ai) : true;
        },
        port: () => '/dev/ttyACM0',
        revoke: () => (seen.revoked += 1),
      },
    };
  }

  it.each<[string, Parameters<typeof steps>[0], string, number]>([
    ['uploads once with the verified identities', {}, '修复固件已上传到 /dev/ttyACM0。尚未验证 LED、接线或其他实体行为。', 1],
    ['never uploads a candidate without its verification record', { verified: false }, k_not_verified, 0],
    ['never uploads on a grant that no longer holds', { granted: [false] }, k_grant_stale, 0],
    ['reports a failed upload', { upload: async () => false }, k_upload_unfinished, 1],
    ['reports an upload that threw', { upload: async () => Promise.reject(new Error('port gone')) }, k_upload_unfinished, 1],
  ])('%s, and switches the grant off', async (_name, options, record, uploads) => {
    const { steps: made, seen } = steps(options);
    expect(await upload_repair(made)).toBe(record);
    expect(seen.uploads.length).toBe(uploads);
    expect(seen.revoked).toBe(1);
    if (uploads > 0) expect(seen.uploads[0]).toMatchObject({ source: 'sha-code', members: 'sha-members' });
  });

  it('hands the upload a check that fails once the grant is withdrawn during the run', async () => {
    const { steps: made } = steps({
      granted: [true, false],
      upload: async (ai) => {
        expect(() => ai.check()).toThrow(k_grant_stale);
        return false;
      },
    });
    expect(await upload_repair(made)).toBe(k_upload_unfinished);
  });
});
