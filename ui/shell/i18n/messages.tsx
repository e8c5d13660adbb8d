// Lookup helpers for the pages: a translate hook and a component for messages with inline elements.
import { useCallback, type ReactElement } from 'react';
import { Trans, useTranslation } from 'react-i18next';
import { runtime, translate, valuesRecord, type MessageValues } from './runtime';

export type Translate = (id: string, values?: MessageValues) => string;

/** Translate bound to the page's runtime; the caller draws again when the locale or its catalog changes. */
export function useMessages(): Translate {
  const { i18n, t: fixed } = useTranslation();
  const active = i18n ?? runtime;
  // The runtime's own function changes with each locale or catalog change; keying on it gives
  // memoised children a new function too.
  return useCallback<Translate>((id, values) => translate(active, id, values), [active, fixed]);
}

/** A message whose numbered tags (<0>…</0>) are replaced by the given elements around the enclosed text. */
export function RichMessage({
  id,
  values,
  components,
}: {
  id: string;
  values?: MessageValues;
  components: Record<number, ReactElement>;
}) {
  const { i18n } = useTranslation();
  return (
    <Trans
      i18n={i18n ?? runtime}
      i18nKey={id}
      tOptions={{ replace: valuesRecord(values) }}
      components={components as Record<string, ReactElement>}
      shouldUnescape={false}
    />
  );
}
