import { useEffect, useRef, useState } from 'react';

import { granted_permissions, k_no_permissions, switch_permission, type AiPermissions, type PermissionScope } from '../../core/ai/permissions';

/** The permissions the user switched on, held for the scope they were given in; any change of it switches everything off. */
export function useAiGrants(scope: PermissionScope) {
  const [grant, setGrant] = useState<AiPermissions>(k_no_permissions);
  const scopeKey = JSON.stringify(scope);
  const liveScope = useRef(scope);
  liveScope.current = scope;
  const granted = useRef<{ held: AiPermissions; scope: PermissionScope }>({ held: k_no_permissions, scope });
  // Counts the changes of the upload grant: a repair holds the one it started under.
  const uploadGrant = useRef(0);
  useEffect(() => {
    uploadGrant.current += 1;
    setGrant(k_no_permissions);
    granted.current = { held: k_no_permissions, scope: JSON.parse(scopeKey) as PermissionScope };
  }, [scopeKey]);

  const switchPermission = (key: keyof AiPermissions, on: boolean) => {
    const held = switch_permission(granted.current.held, key, on);
    if (key === 'upload') uploadGrant.current += 1;
    granted.current = { held, scope };
    setGrant(held);
  };
  /** The permissions that hold in the scope as it is now. */
  const permissions = () => granted_permissions(granted.current.held, granted.current.scope, liveScope.current);
  const uploadGranted = (generation: number) => generation === uploadGrant.current && permissions().upload;
  const revokeUpload = () => {
    uploadGrant.current += 1;
    const held = { ...granted.current.held, upload: false };
    granted.current = { ...granted.current, held };
    setGrant(held);
  };
  /** The upload grant a repair starting now holds, or null when uploads are not granted. */
  const repairGrant = () => (uploadGranted(uploadGrant.current) ? uploadGrant.current : null);

  return { grant, scope, liveScope, switchPermission, permissions, uploadGranted, revokeUpload, repairGrant };
}

export type AiGrants = ReturnType<typeof useAiGrants>;
