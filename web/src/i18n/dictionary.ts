// The shape every language's texts share: the Chinese tree, with every leaf a text.
import type { zh_cn } from './zh_cn';

type TextTree<T> = { [K in keyof T]: T[K] extends string ? string : TextTree<T[K]> };

export type Dictionary = TextTree<typeof zh_cn>;
export type Namespace = keyof Dictionary;

export const k_namespaces = ['common', 'libraries', 'serial', 'build', 'health', 'recovery', 'editor'] as const;
