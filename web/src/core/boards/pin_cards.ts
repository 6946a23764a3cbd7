// The pin cards of the pin health panel: every pin of the board with its usages, its active risks
// and reservations, filtered and searched the way the panel offers.

import type { Translate } from '../../i18n/i18n';
import type { PinEntry, PinRisk } from './catalogue';
import { risk_active, type PreflightReport, type PinUsage } from './pin_preflight';

export type PinCardState = 'used' | 'risk' | 'unused';
export type PinFilter = 'attention' | 'all' | 'used' | 'risk' | 'unused';

export interface PinCard {
  pin: PinEntry;
  state: PinCardState;
  usages: PinUsage[];
  activeRisks: PinRisk[];
  reserved: boolean;
  /** An active risk on a pin nothing uses: shown as a board notice, not as a problem of the sketch. */
  boardNoticeOnly: boolean;
}

const k_risk_issues = new Set(['pin-risk', 'pin-reserved']);

function names_of(pin: PinEntry): Set<string> {
  return new Set([pin.value, ...(pin.aliases ?? [])].map((name) => name.toLowerCase()));
}

/** One card per board pin, pins in use first, otherwise in board order. */
export function pin_cards(report: PreflightReport, pins: readonly PinEntry[], options: Record<string, string> = {}): PinCard[] {
  const risky_usages = new Set(report.issues.filter((issue) => k_risk_issues.has(issue.code)).flatMap((issue) => issue.usageIds));
  const cards = pins.map((pin): PinCard => {
    const names = names_of(pin);
    const usages = report.usages.filter((usage) => usage.resolution === 'known' && usage.value !== undefined && names.has(usage.value.toLowerCase()));
    const activeRisks = (pin.risks ?? []).filter((risk) => risk_active(risk, options, new Set()));
    const reserved = Array.isArray(pin.reserved_by) ? pin.reserved_by.length > 0 : Boolean(pin.reserved_by);
    const used = usages.length > 0;
    const at_risk = used ? usages.some((usage) => risky_usages.has(usage.id)) : activeRisks.length > 0 || reserved;
    return { pin, usages, activeRisks, reserved, state: at_risk ? 'risk' : used ? 'used' : 'unused', boardNoticeOnly: !used && activeRisks.length > 0 };
  });
  return [...cards.filter((card) => card.usages.length > 0), ...cards.filter((card) => card.usages.length === 0)];
}

function search_text(card: PinCard): string {
  const { pin } = card;
  return [
    pin.value,
    pin.label,
    ...(pin.aliases ?? []),
    ...(pin.capabilities ?? []),
    ...(Array.isArray(pin.reserved_by) ? pin.reserved_by : pin.reserved_by ? [pin.reserved_by] : []),
    pin.sharing ?? '',
    pin.source ?? '',
    pin.connector?.id ?? '',
    ...(pin.risks ?? []).flatMap((risk) => [risk.title, risk.detail ?? '']),
    ...card.usages.flatMap((usage) => [usage.blockLabel, usage.roleLabel, usage.blockType]),
  ]
    .join('\n')
    .toLowerCase();
}

function in_filter(card: PinCard, filter: PinFilter): boolean {
  switch (filter) {
    case 'attention':
      return card.state !== 'unused' || card.reserved;
    case 'all':
      return true;
    case 'used':
      return card.usages.length > 0;
    case 'unused':
      return card.usages.length === 0;
    case 'risk':
      return card.state === 'risk';
  }
}

export function filter_pin_cards(cards: readonly PinCard[], filter: PinFilter, query = ''): PinCard[] {
  const needle = query.trim().toLowerCase();
  return cards.filter((card) => in_filter(card, filter) && (needle === '' || search_text(card).includes(needle)));
}

export function pin_card_counts(cards: readonly PinCard[]): Record<PinFilter, number> {
  const count = (filter: PinFilter) => filter_pin_cards(cards, filter).length;
  return { attention: count('attention'), all: count('all'), used: count('used'), risk: count('risk'), unused: count('unused') };
}

// The capabilities of the built-in pin tables by name; one a board package adds is shown as it names it.
const k_capability_names: Record<string, string> = {
  digital: 'build:pinCards.digital',
  'digital-input': 'build:pinCards.digitalInput',
  'digital-output': 'build:pinCards.digitalOutput',
  pwm: 'build:pinCards.pwm',
  adc: 'build:pinCards.analogInput',
  'uart-tx': 'build:pinCards.uartTx',
  'uart-rx': 'build:pinCards.uartRx',
  'input-only': 'build:pinCards.inputOnly',
};

/** A pin's capabilities as the page's language names them. */
export function capability_text(capabilities: readonly string[], t: Translate): string {
  return capabilities.map((capability) => (k_capability_names[capability] ? t(k_capability_names[capability]) : capability)).join(', ');
}

/** A built-in pin label in the page's language: its signal names stay, its note of an input-only pin is translated. */
export function pin_label_text(label: string, t: Translate): string {
  return label.replace(/\bInput Only\b/g, () => t('build:pinCards.inputOnly2'));
}
