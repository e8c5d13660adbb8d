// Types of the catalog tools, so that the tests can use them.
export const LOCALES: readonly ['en', 'pt-BR'];
export function messageId(source: string, context?: string): string;
export function compileMessage(text: string): Array<string | [string]>;
export function readSources(textsDir: string): {
  areas: Record<string, Record<string, string>>;
  catalogs: Record<string, Record<string, string>>;
};
export function renderCatalog(catalog: Record<string, string>): string;
export function renderIds(areas: Record<string, Record<string, string>>): string;
export function generatedFiles(textsDir: string): Record<string, string>;
