// Types of the pages' build plugin (vite_tarvex.mjs).
import type { Plugin } from 'vite';

export function readVersion(uiRoot: string): string;
export function ensureFonts(uiRoot: string): void;
export default function tarvex(): Plugin;
