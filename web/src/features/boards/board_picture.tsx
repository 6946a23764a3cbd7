// A board card's picture: the image the catalogue chose, or its text where the value names no image.
import { useState } from 'react';
import type { BoardPicture } from '../../core/boards/catalogue';

export function BoardCardPicture({ picture }: { picture: BoardPicture }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (!picture) return null;
  if (picture.kind === 'text') {
    return (
      <span className="board-card-picture board-card-picture-text" aria-hidden="true">
        {picture.text}
      </span>
    );
  }
  if (picture.url === failed) return null;
  return <img className="board-card-picture" src={picture.url} alt="" data-zarn-role="board-picture" onError={() => setFailed(picture.url)} />;
}
