// Tests' prepared upgrade of "acme.leds" from 1.0.0, as the core answers it, with the plan's steps.

export function prepared_upgrade(migrations: unknown[], extra: Record<string, unknown> = {}) {
  return {
    schemaVersion: 1,
    token: 'a'.repeat(32),
    operation: 'upgrade',
    packageId: 'acme.leds',
    packageName: 'Acme LEDs',
    installedFromVersion: '1.0.0',
    installedFromContentSha256: 'b'.repeat(64),
    projectFromVersion: '1.0.0',
    projectFromContentSha256: 'b'.repeat(64),
    toVersion: '2.0.0',
    toContentSha256: 'c'.repeat(64),
    migrationManifest: { schema_version: 1, package_id: 'acme.leds', migrations },
    migrationManifestSha256: 'd'.repeat(64),
    projectPath: '/p.zarn',
    projectDiskSha256: 'e'.repeat(64),
    requiresProjectMigration: true,
    expiresAt: new Date(Date.now() + 60_000).toISOString(),
    ...extra,
  };
}
