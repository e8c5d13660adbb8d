// Shapes shared by the compiled catalogs and the pages' lookup.

/** One piece of a compiled message: literal text, or [placeholder name]. */
export type MessagePiece = string | [string];
export type CompiledMessage = MessagePiece[];

export type Locale = 'en' | 'pt-BR';
