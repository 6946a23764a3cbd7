// How each block skin is presented in the settings: three preview colours, label and description.
import { document_text, type Translate } from '../../i18n/i18n';
import type { SkinId } from '../../core/workspace/skins';

export interface SkinCard {
  colours: [string, string, string];
  zh: string;
  en: string;
  zhDescription: string;
  enDescription: string;
}

export const k_skin_cards: Record<SkinId, SkinCard> = {
  original: { colours: ['#4169E1', '#20B2AA', '#B9772A'], zh: '原版 Zarn', en: 'Original Zarn', zhDescription: '经典配色，清晰稳重', enDescription: 'The classic colours, clear and calm' },
  pastel: { colours: ['#6F8ED7', '#53A6AE', '#D08B54'], zh: '浅色彩糖', en: 'Pastel candy', zhDescription: '柔和的浅色调', enDescription: 'Soft, light tones' },
  arcade: { colours: ['#E77A1F', '#008C8C', '#7E32A8'], zh: '复古机能', en: 'Retro arcade', zhDescription: '饱和的街机色彩', enDescription: 'Saturated arcade colours' },
  sticker: { colours: ['#6679AA', '#4D8585', '#A95B70'], zh: '手帐拼贴', en: 'Scrapbook collage', zhDescription: '纸张与贴纸的质感', enDescription: 'Paper and sticker tones' },
  neon: { colours: ['#3D8BFF', '#00D6C9', '#FF5CA8'], zh: '霓虹荧光', en: 'Neon glow', zhDescription: '明亮的荧光色', enDescription: 'Bright glowing colours' },
  mono: { colours: ['#64748B', '#A1A1AA', '#D4D4D8'], zh: '石墨灰阶', en: 'Graphite grayscale', zhDescription: '低干扰的灰阶', enDescription: 'Quiet shades of grey' },
  blueprint: { colours: ['#1D4ED8', '#0E7490', '#335C99'], zh: '工程蓝图', en: 'Blueprint', zhDescription: '图纸般的蓝色系', enDescription: 'Drawing-board blues' },
  glass: { colours: ['#4F74B8', '#2D9D8F', '#B85284'], zh: '磨砂玻璃', en: 'Frosted glass', zhDescription: '通透的中性色', enDescription: 'Clear, even tones' },
  cyber: { colours: ['#0EA5E9', '#10B981', '#EC4899'], zh: '赛博矩阵', en: 'Cyber matrix', zhDescription: '科技感的高对比', enDescription: 'High-contrast tech colours' },
  forest: { colours: ['#4B7A5E', '#6F8A42', '#9B754B'], zh: '森系苔藓', en: 'Matcha forest', zhDescription: '自然的绿与棕', enDescription: 'Natural greens and browns' },
  sunset: { colours: ['#D95D39', '#C96F28', '#7B4E8E'], zh: '日落晚霞', en: 'Warm sunset', zhDescription: '温暖的橙与紫', enDescription: 'Warm oranges and purples' },
  candy: { colours: ['#74C7B8', '#7FB4F2', '#F29BB9'], zh: '奶油马卡龙', en: 'Cream macaron', zhDescription: '甜美的奶油色', enDescription: 'Sweet creamy colours' },
  prism: { colours: ['#FF3D81', '#00F5A0', '#00D2FF'], zh: '幻彩流光', en: 'Prism RGB', zhDescription: '鲜艳的光谱色', enDescription: 'Vivid spectrum colours' },
  aurora: { colours: ['#22D3EE', '#34D399', '#A855F7'], zh: '极光流萤', en: 'Aurora glow', zhDescription: '极光般的青与紫', enDescription: 'Aurora cyans and violets' },
  ember: { colours: ['#FBBF24', '#F97316', '#F43F5E'], zh: '脉冲星火', en: 'Pulse ember', zhDescription: '炽热的暖色', enDescription: 'Glowing warm colours' },
};

/** A skin's name in the page's language, as the settings, the View menu and the notices call it. */
export function skin_name(skin: SkinId, t: Translate): string {
  const card = k_skin_cards[skin];
  return document_text(card.zh, card.en, t);
}
