// Types of the pages' build plugin (vite_tarvex.mjs).
import type { Plugin } from 'vite';

export function readVersion(uiRoot: string): string;
export function ensureFonts(uiRoot: string): void;
export default function tarvex(): Plugin;
export const vadAssetFolder: string;
export const vadAssets: Record<string, string>;
export function vadAssetSources(uiRoot: string): Array<{ fileName: string; source: string }>;
