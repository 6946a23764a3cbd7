// The brand bar and, inside a vendor, the subcategory bar over a list of block libraries.
import type { ReactNode } from 'react';
import { picture_of, type CategoryChoice, type CategoryView } from '../../core/libraries/block_libraries';
import type { Pick } from './manager_tools';
import { LibraryPicture } from './library_picture';

function Chip({ role, id, selected, onClick, children }: { role: string; id: string; selected: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button type="button" role="tab" className="chip" aria-selected={selected} data-zarn-role={role} data-zarn-category={id} onClick={onClick}>
      {children}
    </button>
  );
}

export function CategoryBars<T>({
  view,
  onChoose,
  t,
  isEnglish,
}: {
  view: CategoryView<T>;
  onChoose: (choice: CategoryChoice) => void;
  t: Pick;
  isEnglish: boolean;
}) {
  const { category, subcategory } = view.choice;
  return (
    <div className="library-categories">
      <div className="chip-row" role="tablist">
        {view.categories.map((entry) => (
          <Chip key={entry.id} role="library-category" id={entry.id} selected={entry.id === category} onClick={() => onChoose({ category: entry.id, subcategory: 'all' })}>
            {entry.logo && <LibraryPicture picture={picture_of(entry.logo)} small />}
            {entry.id === 'all' ? t('libraries:categoryBars.all') : entry.id === 'general' ? t('libraries:categoryBars.general') : entry.label} ({entry.count})
          </Chip>
        ))}
      </div>
      {view.subcategories.length > 1 && (
        <div className="chip-row" role="tablist">
          {view.subcategories.map((sub) => (
            <Chip key={sub.id} role="library-subcategory" id={sub.id} selected={sub.id === subcategory} onClick={() => onChoose({ category, subcategory: sub.id })}>
              {sub.id === 'all' ? t('libraries:categoryBars.all') : sub.id === 'uncategorized' ? t('libraries:categoryBars.other') : isEnglish && sub.name_en ? sub.name_en : sub.name}
            </Chip>
          ))}
        </div>
      )}
    </div>
  );
}
