import { describe, expect, it } from 'vitest';
import { core_qualification, platform_qualified_versions } from './qualification';

describe('core qualification', () => {
  // board, core version → status, the versions it names
  it.each([
    ['arduino:avr:uno', '1.8.6', 'certified-evidence-available', ['1.8.6', '1.8.8']],
    ['arduino:avr:nano', '1.8.8', 'certified-evidence-available', ['1.8.6', '1.8.8']],
    ['arduino:avr:nano:cpu=atmega168', '1.8.8', 'local-certification-required', ['1.8.6', '1.8.8']],
    ['arduino:avr:zero', '1.8.6', 'safe-fallback', ['1.8.6', '1.8.8']],
    ['esp32:esp32:esp32s3:FlashSize=16M,PartitionScheme=app3M_fat9M_16MB', '3.3.6', 'certified-evidence-available', ['3.3.6']],
    ['acme:avr:uno', '1.8.6', 'safe-fallback', []],
    ['uno', '1.8.6', 'safe-fallback', []],
  ])('%s with %s', (fqbn, version, status, versions) => {
    expect(core_qualification(fqbn, version, false, null, true)).toMatchObject({ status, certifiedVersions: versions });
  });

  it('lists the versions of a platform', () => {
    expect([platform_qualified_versions('arduino:avr'), platform_qualified_versions('esp32:esp32'), platform_qualified_versions('arduino')]).toEqual([['1.8.6', '1.8.8'], ['3.3.6'], []]);
  });
});
