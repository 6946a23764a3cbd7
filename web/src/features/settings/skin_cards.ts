// How each block skin is presented in the settings: three preview colours, its name and description.
import type { Translate } from '../../i18n/i18n';
import type { SkinId } from '../../core/workspace/skins';

export interface SkinCard {
  colours: [string, string, string];
}

export const k_skin_cards: Record<SkinId, SkinCard> = {
  original: { colours: ['#4169E1', '#20B2AA', '#B9772A'] },
  pastel: { colours: ['#6F8ED7', '#53A6AE', '#D08B54'] },
  arcade: { colours: ['#E77A1F', '#008C8C', '#7E32A8'] },
  sticker: { colours: ['#6679AA', '#4D8585', '#A95B70'] },
  neon: { colours: ['#3D8BFF', '#00D6C9', '#FF5CA8'] },
  mono: { colours: ['#64748B', '#A1A1AA', '#D4D4D8'] },
  blueprint: { colours: ['#1D4ED8', '#0E7490', '#335C99'] },
  glass: { colours: ['#4F74B8', '#2D9D8F', '#B85284'] },
  cyber: { colours: ['#0EA5E9', '#10B981', '#EC4899'] },
  forest: { colours: ['#4B7A5E', '#6F8A42', '#9B754B'] },
  sunset: { colours: ['#D95D39', '#C96F28', '#7B4E8E'] },
  candy: { colours: ['#74C7B8', '#7FB4F2', '#F29BB9'] },
  prism: { colours: ['#FF3D81', '#00F5A0', '#00D2FF'] },
  aurora: { colours: ['#22D3EE', '#34D399', '#A855F7'] },
  ember: { colours: ['#FBBF24', '#F97316', '#F43F5E'] },
};

/** A skin's name in the page's language, as the settings, the View menu and the notices call it. */
export function skin_name(skin: SkinId, t: Translate): string {
  return t(`common:skinCards.${skin}.name`);
}

/** A skin's description in the page's language. */
export function skin_description(skin: SkinId, t: Translate): string {
  return t(`common:skinCards.${skin}.description`);
}
