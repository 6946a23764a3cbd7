// The board selector's passport filters: which boards a choice of passport facts keeps.
import type { PassportFacts } from './passport_view';

export interface PassportFilters {
  /** Only boards verified on a real device. */
  deviceVerified: boolean;
  /** Only boards whose core environment passed or warns. */
  environmentUsable: boolean;
  /** Only boards whose installed core is the recommended one. */
  recommendedCore: boolean;
  /** Boards whose certification expired are shown. */
  showExpired: boolean;
}

export const k_default_passport_filters: PassportFilters = { deviceVerified: false, environmentUsable: false, recommendedCore: false, showExpired: true };

export function passport_filters_admit(filters: PassportFilters, facts: PassportFacts): boolean {
  return (
    (!filters.deviceVerified || facts.deviceVerified) &&
    (!filters.environmentUsable || facts.environmentUsable) &&
    (!filters.recommendedCore || facts.usesRecommendedCore) &&
    (filters.showExpired || !facts.isExpired)
  );
}

export function passport_filters_are_default(filters: PassportFilters): boolean {
  return (Object.keys(k_default_passport_filters) as (keyof PassportFilters)[]).every((key) => filters[key] === k_default_passport_filters[key]);
}
