// A library's picture: a local file the core serves or a remote https image; one that fails to load
// falls back to the icon.
import { useState } from 'react';
import type { Picture } from '../../core/libraries/block_libraries';

export function LibraryPicture({ picture, small = false }: { picture: Picture; small?: boolean }) {
  const [failed, setFailed] = useState<string | null>(null);
  const size = small ? 16 : 32;
  if (picture && picture.url !== failed) {
    return (
      <img
        className="library-picture"
        src={picture.url}
        width={size}
        height={size}
        alt=""
        data-zarn-picture={picture.kind}
        referrerPolicy="no-referrer"
        onError={() => setFailed(picture.url)}
      />
    );
  }
  return (
    <span className="library-picture library-picture-fallback" style={{ width: size, height: size }} aria-hidden="true">
      ▦
    </span>
  );
}
