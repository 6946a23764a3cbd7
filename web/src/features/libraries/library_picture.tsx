// A library's picture: a remote https image, or the fallback icon (local files are not served to the
// page, and failed images fall back too).
import { useState } from 'react';
import type { Picture } from '../../core/libraries/block_libraries';

export function LibraryPicture({ picture, small = false }: { picture: Picture; small?: boolean }) {
  const [failed, setFailed] = useState(false);
  const size = small ? 16 : 32;
  if (picture?.kind === 'remote' && !failed) {
    return <img className="library-picture" src={picture.url} width={size} height={size} alt="" referrerPolicy="no-referrer" onError={() => setFailed(true)} />;
  }
  return (
    <span className="library-picture library-picture-fallback" style={{ width: size, height: size }} aria-hidden="true">
      ▦
    </span>
  );
}
