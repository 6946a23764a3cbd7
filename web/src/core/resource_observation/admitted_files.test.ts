import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { sha256_hex_of_bytes } from '../hash/sha256';
import { k_admitted_files } from './admitted_files';

// The folder scripts/make-avr-package packages as the arduino:avr platform, byte for byte.
const k_packaged_core = '/usr/share/arduino/hardware/arduino/avr';

describe('admitted core files', () => {
  it('carry the digests of the files the packaged core installs', () => {
    for (const file of k_admitted_files) {
      expect(sha256_hex_of_bytes(readFileSync(`${k_packaged_core}/${file.path}`)), file.path).toBe(file.sha256);
    }
  });
});
