// Generative replies: the openui-lang block of a reply (a JSON tree of cards, text, lists, tables, tags, steps, tabs,
// forms, buttons and follow-ups) drawn with the reply's saved state, its two kinds of actions handed to the caller.
import { useMemo, useState, type ReactNode } from 'react';
import { Button, Input } from '../kit';
import { MarkdownContent } from '../kit/markdown/markdownContent';
import { ids } from '../locales/ids';
import { useMessages } from '../shell/i18n';
import type { GenerativeAction } from './transcriptLogic';

type Rec = Record<string, unknown>;

/** What an action of the block asks: open an address, or send a turn on the user's behalf. */
export type OpenUiAction = { kind: 'open_url'; url: string } | { kind: 'continue'; action: GenerativeAction };

/** The state a reply keeps across renders and restarts: each form's values and each tab set's open tab. */
export interface OpenUiState {
  forms: Record<string, Record<string, string | boolean>>;
  tabs: Record<string, number>;
}

const FENCE = /```openui-lang[ \t]*\r?\n([\s\S]*?)(?:\r?\n```[ \t]*(?:\r?\n|$)|$)/i;

/** The reply cut around its block: the text before and after, and the block's tree when it reads. */
export function parseOpenUi(text: string): { before: string; after: string; root: Rec | null } {
  const m = FENCE.exec(text);
  if (!m) return { before: text, after: '', root: null };
  const before = text.slice(0, m.index);
  const after = text.slice(m.index + m[0].length);
  try {
    const root = JSON.parse(m[1]!) as unknown;
    return { before, after, root: root && typeof root === 'object' && !Array.isArray(root) ? (root as Rec) : null };
  } catch {
    // A block still streaming, or one that is not JSON, is not drawn.
    return { before, after, root: null };
  }
}

export function readOpenUiState(value: unknown): OpenUiState {
  const r = value && typeof value === 'object' ? (value as Rec) : {};
  const forms = r.forms && typeof r.forms === 'object' ? (r.forms as OpenUiState['forms']) : {};
  const tabs = r.tabs && typeof r.tabs === 'object' ? (r.tabs as OpenUiState['tabs']) : {};
  return { forms, tabs };
}

const str = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const rec = (v: unknown): Rec => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Rec) : {});

/** An action as written in the block, with the form it belongs to: `open_url` {url}, or `continue` {message, context}. */
export function actionOf(raw: unknown, formState?: Rec): OpenUiAction | null {
  const a = rec(raw);
  if (a.type === 'open_url') return { kind: 'open_url', url: str(a.url) };
  if (a.type === 'continue' || typeof a.message === 'string') {
    return { kind: 'continue', action: { humanFriendlyMessage: a.message, params: { context: a.context }, ...(formState ? { formState } : {}) } };
  }
  return null;
}

interface DrawContext {
  state: OpenUiState;
  setState(next: OpenUiState): void;
  act(action: OpenUiAction): void;
  disabled: boolean;
}

function Node({ node, ctx, path }: { node: unknown; ctx: DrawContext; path: string }): ReactNode {
  const n = rec(node);
  const children = (v: unknown) => list(v).map((c, i) => <Node key={i} node={c} ctx={ctx} path={`${path}.${i}`} />);
  switch (n.type) {
    case 'card':
      return (
        <section className="flex flex-col gap-2 rounded-lg border bg-card p-3" data-openui="card">
          {str(n.title) ? <h3 className="text-sm font-semibold">{str(n.title)}</h3> : null}
          {str(n.description) ? <p className="text-xs text-muted-foreground">{str(n.description)}</p> : null}
          {children(n.children)}
        </section>
      );
    case 'section':
      return (
        <div className="flex flex-col gap-1.5" data-openui="section">
          {str(n.title) ? <h4 className="text-xs font-semibold uppercase tracking-wide text-muted-foreground">{str(n.title)}</h4> : null}
          {children(n.children)}
        </div>
      );
    case 'text':
      return <MarkdownContent content={str(n.text)} />;
    case 'list':
      return (
        <ul className="flex list-disc flex-col gap-0.5 pl-5 text-sm" data-openui="list">
          {list(n.items).map((item, i) => {
            const r = rec(item);
            return <li key={i}>{typeof item === 'string' ? item : `${str(r.title)}${str(r.description) ? ` — ${str(r.description)}` : ''}`}</li>;
          })}
        </ul>
      );
    case 'steps':
      return (
        <ol className="flex flex-col gap-1 text-sm" data-openui="steps">
          {list(n.items).map((item, i) => {
            const r = rec(item);
            return (
              <li key={i} className="flex gap-2">
                <span className={r.done === true ? 'text-emerald-600' : 'text-muted-foreground'} aria-hidden>
                  {r.done === true ? '✓' : `${i + 1}.`}
                </span>
                <span className={r.done === true ? 'line-through opacity-70' : undefined}>{typeof item === 'string' ? item : str(r.title)}</span>
              </li>
            );
          })}
        </ol>
      );
    case 'tags':
      return (
        <div className="flex flex-wrap gap-1" data-openui="tags">
          {list(n.items).map((tag, i) => (
            <span key={i} className="rounded-full bg-muted px-2 py-0.5 text-xs">
              {str(tag)}
            </span>
          ))}
        </div>
      );
    case 'table': {
      const columns = list(n.columns).map(str);
      return (
        <div className="overflow-x-auto" data-openui="table">
          <table className="w-full text-left text-sm">
            <thead>
              <tr>
                {columns.map((c, i) => (
                  <th key={i} className="border-b px-2 py-1 font-medium">
                    {c}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {list(n.rows).map((row, r) => (
                <tr key={r}>
                  {list(row).map((cell, c) => (
                    <td key={c} className="border-b px-2 py-1">
                      {str(cell)}
                    </td>
                  ))}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      );
    }
    case 'tabs': {
      const id = str(n.id) || path;
      const items = list(n.items).map(rec);
      const open = Math.min(Math.max(0, Number(ctx.state.tabs[id] ?? 0) || 0), Math.max(0, items.length - 1));
      return (
        <div className="flex flex-col gap-2" data-openui="tabs">
          <div role="tablist" className="flex gap-1 border-b">
            {items.map((item, i) => (
              <button
                key={i}
                type="button"
                role="tab"
                aria-selected={i === open}
                onClick={() => ctx.setState({ ...ctx.state, tabs: { ...ctx.state.tabs, [id]: i } })}
                className={i === open ? 'border-b-2 border-primary px-2 py-1 text-sm font-medium' : 'px-2 py-1 text-sm text-muted-foreground'}
              >
                {str(item.label)}
              </button>
            ))}
          </div>
          <div role="tabpanel">{items[open] ? children(items[open]!.children) : null}</div>
        </div>
      );
    }
    case 'button':
      return <ActionButton label={str(n.label)} action={n.action} ctx={ctx} />;
    case 'buttons':
      return (
        <div className="flex flex-wrap gap-2" data-openui="buttons">
          {list(n.items).map((b, i) => (
            <ActionButton key={i} label={str(rec(b).label)} action={rec(b).action} ctx={ctx} />
          ))}
        </div>
      );
    case 'followups':
      return (
        <div className="flex flex-wrap gap-1.5" data-openui="followups">
          {list(n.items).map((f, i) => (
            <Button key={i} size="sm" variant="outline" disabled={ctx.disabled} onClick={() => ctx.act({ kind: 'continue', action: { humanFriendlyMessage: str(f) } })}>
              {str(f)}
            </Button>
          ))}
        </div>
      );
    case 'form':
      return <Form node={n} ctx={ctx} path={path} />;
    default:
      return null;
  }
}

function ActionButton({ label, action, ctx }: { label: string; action: unknown; ctx: DrawContext }) {
  const parsed = actionOf(action);
  return (
    <Button size="sm" variant="outline" disabled={ctx.disabled || !parsed} onClick={() => parsed && ctx.act(parsed)}>
      {label}
    </Button>
  );
}

function Form({ node, ctx, path }: { node: Rec; ctx: DrawContext; path: string }) {
  const id = str(node.id) || path;
  const fields = list(node.fields).map(rec);
  const initial = Object.fromEntries(fields.map((f) => [str(f.name), f.kind === 'checkbox' ? f.value === true : str(f.value)]));
  const values = { ...initial, ...(ctx.state.forms[id] ?? {}) };
  const set = (name: string, value: string | boolean) => ctx.setState({ ...ctx.state, forms: { ...ctx.state.forms, [id]: { ...values, [name]: value } } });
  const t = useMessages();
  const submit = rec(node.submit);
  const action = actionOf(submit.action ?? submit, values);
  return (
    <form
      className="flex flex-col gap-2"
      data-openui="form"
      onSubmit={(e) => {
        e.preventDefault();
        if (action) ctx.act(action);
      }}
    >
      {fields.map((f, i) => {
        const name = str(f.name);
        const fieldId = `openui-${id}-${name}`.replace(/[^A-Za-z0-9_-]/g, '-');
        if (f.kind === 'checkbox')
          return (
            <label key={i} className="flex items-center gap-2 text-sm">
              <input id={fieldId} type="checkbox" checked={values[name] === true} onChange={(e) => set(name, e.target.checked)} disabled={ctx.disabled} />
              {str(f.label)}
            </label>
          );
        return (
          <label key={i} htmlFor={fieldId} className="flex flex-col gap-1 text-xs font-medium">
            {str(f.label)}
            {f.kind === 'select' ? (
              <select id={fieldId} className="h-8 rounded-md border bg-background px-2 text-sm" value={str(values[name])} onChange={(e) => set(name, e.target.value)} disabled={ctx.disabled}>
                {list(f.options).map((o, j) => (
                  <option key={j} value={str(o)}>
                    {str(o)}
                  </option>
                ))}
              </select>
            ) : (
              <Input id={fieldId} value={str(values[name])} placeholder={str(f.placeholder)} onChange={(e) => set(name, e.target.value)} disabled={ctx.disabled} />
            )}
          </label>
        );
      })}
      <div>
        <Button type="submit" size="sm" disabled={ctx.disabled || !action}>
          {str(submit.label) || t(ids.transcript.openuiSubmit)}
        </Button>
      </div>
    </form>
  );
}

/** Draws a reply's block; text around it stays Markdown, and a block that does not read is shown as written. */
export function OpenUiView({ response, isStreaming, initialState, onStateUpdate, onAction }: { response: string; isStreaming: boolean; initialState?: unknown; onStateUpdate(state: OpenUiState): void; onAction(action: OpenUiAction): void }) {
  const parsed = useMemo(() => parseOpenUi(response), [response]);
  const [state, setLocal] = useState(() => readOpenUiState(initialState));
  const ctx: DrawContext = {
    state,
    setState: (next) => {
      setLocal(next);
      onStateUpdate(next);
    },
    act: onAction,
    disabled: isStreaming,
  };
  if (!parsed.root) return <MarkdownContent content={response} />;
  return (
    <div className="flex flex-col gap-2">
      {parsed.before.trim() ? <MarkdownContent content={parsed.before} /> : null}
      <Node node={parsed.root} ctx={ctx} path="root" />
      {parsed.after.trim() ? <MarkdownContent content={parsed.after} /> : null}
    </div>
  );
}
