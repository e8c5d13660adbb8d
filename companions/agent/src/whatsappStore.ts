// What the messaging channel keeps in the agent database: the linked session (the account's keys, sealed row by
// row), the outbox of reminders and digests waiting for the channel, and the ids of messages already taken in.
import type { Client, InStatement } from '@libsql/client';
import { randomBytes } from 'node:crypto';
import type { Sealer } from './secrets.ts';

/** How many inbound message ids are remembered for spotting repeats. */
const SEEN_KEPT = 5000;

export interface SessionRow {
  kind: string;
  id: string;
  /** The value as JSON text; null deletes the row. */
  text: string | null;
}

export interface OutboxRow {
  id: string;
  recipient: string;
  kind: string;
  body: string;
}

/** A message id of the form WhatsApp Web gives its own, fixed before the first try so a retry carries the same one. */
export const outboundMessageId = () => `3EB0${randomBytes(10).toString('hex').toUpperCase()}`;

export class WhatsAppStore {
  private readonly db: Client;
  private readonly sealer: Sealer;

  constructor(db: Client, sealer: Sealer) {
    this.db = db;
    this.sealer = sealer;
  }

  // ---- the session: never leaves this class unsealed except to the library that owns it

  async sessionRows(kind: string, ids: string[]): Promise<Map<string, string>> {
    const out = new Map<string, string>();
    if (ids.length === 0) return out;
    const rows = (await this.db.execute({ sql: 'SELECT id, data FROM whatsapp_session WHERE kind = ? AND id IN (SELECT value FROM json_each(?))', args: [kind, JSON.stringify(ids)] })).rows;
    for (const r of rows) {
      try {
        out.set(String(r.id), this.sealer.openText(String(r.data)));
      } catch {
        // Sealed by another installation's key: as good as absent.
      }
    }
    return out;
  }

  /** Writes a set of changes in one transaction, so a crash never leaves half of a key exchange. */
  async putSessionRows(rows: SessionRow[]): Promise<void> {
    if (rows.length === 0) return;
    const statements: InStatement[] = rows.map((r) =>
      r.text === null
        ? { sql: 'DELETE FROM whatsapp_session WHERE kind = ? AND id = ?', args: [r.kind, r.id] }
        : { sql: 'INSERT INTO whatsapp_session (kind, id, data) VALUES (?, ?, ?) ON CONFLICT (kind, id) DO UPDATE SET data = excluded.data', args: [r.kind, r.id, this.sealer.sealText(r.text)] },
    );
    await this.db.batch(statements, 'write');
  }

  async hasSession(): Promise<boolean> {
    return (await this.db.execute(`SELECT 1 FROM whatsapp_session WHERE kind = 'creds' LIMIT 1`)).rows.length > 0;
  }

  async clearSession(): Promise<void> {
    await this.db.execute('DELETE FROM whatsapp_session');
  }

  // ---- the outbox

  /** Statements that queue `body` for each recipient, to be written with whatever marks it made. */
  queueStatements(kind: string, body: string, recipients: string[], at: string): InStatement[] {
    return recipients.map((recipient) => ({
      sql: 'INSERT INTO whatsapp_outbox (id, seq, recipient, kind, body, created_at) VALUES (?, (SELECT COALESCE(MAX(seq), 0) + 1 FROM whatsapp_outbox), ?, ?, ?, ?)',
      args: [outboundMessageId(), recipient, kind, body, at],
    }));
  }

  async pending(): Promise<OutboxRow[]> {
    const rows = (await this.db.execute('SELECT id, recipient, kind, body FROM whatsapp_outbox WHERE sent_at IS NULL ORDER BY seq')).rows;
    return rows.map((r) => ({ id: String(r.id), recipient: String(r.recipient), kind: String(r.kind), body: String(r.body) }));
  }

  async pendingCount(): Promise<number> {
    return Number((await this.db.execute('SELECT COUNT(*) AS n FROM whatsapp_outbox WHERE sent_at IS NULL')).rows[0]!.n);
  }

  async markSent(id: string, at: string): Promise<void> {
    await this.db.execute({ sql: 'UPDATE whatsapp_outbox SET sent_at = ? WHERE id = ?', args: [at, id] });
  }

  // ---- inbound repeats

  /** True the first time a message id is offered, false for every repeat (a restart included). */
  async firstSight(id: string): Promise<boolean> {
    const r = await this.db.execute({ sql: 'INSERT INTO whatsapp_seen (id, seq) VALUES (?, (SELECT COALESCE(MAX(seq), 0) + 1 FROM whatsapp_seen)) ON CONFLICT (id) DO NOTHING', args: [id] });
    if (r.rowsAffected === 0) return false;
    await this.db.execute({ sql: 'DELETE FROM whatsapp_seen WHERE seq <= (SELECT MAX(seq) FROM whatsapp_seen) - ?', args: [SEEN_KEPT] });
    return true;
  }
}
