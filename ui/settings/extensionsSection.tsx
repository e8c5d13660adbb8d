// The section "Skills & MCP": user skills and MCP servers kept by the agent server, with their editors.
import { Loader2, Pencil, Trash2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { ids } from '../locales/ids';
import { Badge, Button, Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, Input, Select, SelectContent, SelectItem, SelectTrigger, SelectValue, Switch, Textarea, toast } from '../kit';
import { useMessages } from '../shell/i18n';
import { commandLine, ExtensionsClient, formOf, mcpOf, newMcpForm, newSkill, type McpForm, type McpServer, type McpTestStatus, type Skill } from './extensions';
import { Block, Field, SectionHeading } from './fields';
import { useSettingsEnv } from './settingsEnv';

const x = ids.settingsExtensions;
const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

function SkillEditor({ skill, onSave, onCancel }: { skill: Skill; onSave: (s: Skill) => Promise<void>; onCancel: () => void }) {
  const t = useMessages();
  const [draft, setDraft] = useState(skill);
  const [saving, setSaving] = useState(false);
  const existing = skill.id !== '';
  return (
    <div className="flex flex-col gap-3 rounded-md border p-3">
      <div className="grid gap-3 sm:grid-cols-2">
        <Field id="skill-name" label={t(x.name)}>
          <Input id="skill-name" value={draft.name} readOnly={existing} placeholder="code-review" onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
        </Field>
        <Field id="skill-id" label={t(x.identifier)}>
          <Input id="skill-id" value={existing ? skill.id : t(x.createdFromName)} readOnly />
        </Field>
      </div>
      <Field id="skill-content" label={t(x.skillContent)}>
        <Textarea id="skill-content" rows={10} value={draft.content} onChange={(e) => setDraft({ ...draft, content: e.target.value })} />
      </Field>
      <div className="flex gap-2">
        <Button
          disabled={saving}
          onClick={() => {
            setSaving(true);
            void onSave(draft).finally(() => setSaving(false));
          }}
        >
          {t(x.saveSkill)}
        </Button>
        <Button variant="outline" onClick={onCancel}>
          {t(x.cancel)}
        </Button>
      </div>
    </div>
  );
}

function McpEditor({ form, savedCommand, onSave, onCancel }: { form: McpForm; savedCommand: string | null; onSave: (m: McpServer) => Promise<void>; onCancel: () => void }) {
  const t = useMessages();
  const [draft, setDraft] = useState(form);
  const [saving, setSaving] = useState(false);
  const [confirming, setConfirming] = useState<McpServer | null>(null);
  const existing = form.id !== '';
  const set = <K extends keyof McpForm>(key: K, value: McpForm[K]) => setDraft((d) => ({ ...d, [key]: value }));

  const save = async (mcp: McpServer) => {
    setSaving(true);
    try {
      await onSave(mcp);
    } finally {
      setSaving(false);
    }
  };
  const requestSave = () => {
    const mcp = mcpOf(draft);
    // A local command runs with the user's rights: its exact line is confirmed before the server may start it.
    if (mcp.transport === 'stdio' && commandLine(mcp) !== savedCommand) setConfirming(mcp);
    else void save(mcp);
  };

  return (
    <div className="flex flex-col gap-3 rounded-md border p-3">
      <div className="grid gap-3 sm:grid-cols-2">
        <Field id="mcp-name" label={t(x.name)}>
          <Input id="mcp-name" value={draft.name} readOnly={existing} placeholder="My MCP" onChange={(e) => set('name', e.target.value)} />
        </Field>
        <Field id="mcp-transport" label={t(x.transport)}>
          <Select value={draft.transport} onValueChange={(v) => set('transport', v as McpForm['transport'])}>
            <SelectTrigger id="mcp-transport">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="http">{t(x.http)}</SelectItem>
              <SelectItem value="stdio">{t(x.stdio)}</SelectItem>
            </SelectContent>
          </Select>
        </Field>
      </div>
      {draft.transport === 'http' ? (
        <div className="grid gap-3 sm:grid-cols-2">
          <Field id="mcp-url" label={t(x.mcpUrl)}>
            <Input id="mcp-url" value={draft.url} placeholder="https://mcp.example.com/mcp" onChange={(e) => set('url', e.target.value)} />
          </Field>
          <Field id="mcp-auth" label={t(x.authEnv)} hint={t(x.authEnvNote)}>
            <Input id="mcp-auth" value={draft.authEnvironment} placeholder="MY_MCP_TOKEN" onChange={(e) => set('authEnvironment', e.target.value)} />
          </Field>
        </div>
      ) : (
        <div className="grid gap-3 sm:grid-cols-2">
          <Field id="mcp-command" label={t(x.command)}>
            <Input id="mcp-command" value={draft.command} placeholder="npx" onChange={(e) => set('command', e.target.value)} />
          </Field>
          <Field id="mcp-args" label={t(x.arguments)}>
            <Textarea id="mcp-args" rows={4} value={draft.argsText} onChange={(e) => set('argsText', e.target.value)} />
          </Field>
        </div>
      )}
      <label className="flex items-center gap-2 text-sm">
        <Switch checked={draft.enabled} onCheckedChange={(on) => set('enabled', on)} aria-label={t(x.enabled)} />
        {t(x.enabled)}
      </label>
      <div className="flex gap-2">
        <Button disabled={saving} onClick={requestSave}>
          {t(x.saveMcp)}
        </Button>
        <Button variant="outline" onClick={onCancel}>
          {t(x.cancel)}
        </Button>
      </div>
      <Dialog open={confirming !== null} onOpenChange={(open) => !open && setConfirming(null)}>
        <DialogContent>
          <DialogHeader>
            <DialogTitle>{t(x.confirmCommandTitle)}</DialogTitle>
            <DialogDescription>{t(x.confirmCommandText)}</DialogDescription>
          </DialogHeader>
          <pre className="overflow-x-auto whitespace-pre-wrap break-all rounded-md bg-muted p-3 font-mono text-xs" data-command-line="">
            {confirming ? commandLine(confirming) : ''}
          </pre>
          <DialogFooter>
            <Button variant="outline" onClick={() => setConfirming(null)}>
              {t(x.cancel)}
            </Button>
            <Button
              onClick={() => {
                const mcp = confirming;
                setConfirming(null);
                if (mcp) void save(mcp);
              }}
            >
              {t(x.confirmCommandRun)}
            </Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </div>
  );
}

export function ExtensionsSection() {
  const t = useMessages();
  const env = useSettingsEnv();
  const client = useMemo(() => new ExtensionsClient(env.fetch), [env.fetch]);
  const [loading, setLoading] = useState(true);
  const [skills, setSkills] = useState<Skill[]>([]);
  const [mcps, setMcps] = useState<McpServer[]>([]);
  const [skillDraft, setSkillDraft] = useState<Skill | null>(null);
  const [mcpDraft, setMcpDraft] = useState<{ form: McpForm; savedCommand: string | null } | null>(null);
  const [tests, setTests] = useState<Record<string, McpTestStatus>>({});

  const reload = useCallback(async () => {
    try {
      const answer = await client.list();
      setSkills(Array.isArray(answer?.skills) ? answer.skills : []);
      setMcps(Array.isArray(answer?.mcps) ? answer.mcps : []);
    } catch (e) {
      toast.error(t(x.loadFailed), { description: message(e) });
    } finally {
      setLoading(false);
    }
  }, [client, t]);
  useEffect(() => void reload(), [reload]);

  const saveSkill = async (skill: Skill) => {
    try {
      const answer = await client.saveSkill(skill);
      toast.success(t(x.skillSaved), { description: answer?.skill?.name ?? skill.name });
      setSkillDraft(null);
      await reload();
    } catch (e) {
      toast.error(t(x.skillSaveFailed), { description: message(e) });
    }
  };
  const removeSkill = async (skill: Skill) => {
    if (!env.confirm(t(x.removeConfirm, { 0: skill.name }))) return;
    try {
      await client.removeSkill(skill.id);
      await reload();
    } catch (e) {
      toast.error(t(x.skillRemoveFailed), { description: message(e) });
    }
  };
  const saveMcp = async (mcp: McpServer) => {
    try {
      await client.saveMcp(mcp);
      toast.success(t(x.mcpSaved));
      setMcpDraft(null);
      await reload();
    } catch (e) {
      toast.error(t(x.mcpSaveFailed), { description: message(e) });
    }
  };
  const removeMcp = async (mcp: McpServer) => {
    if (!env.confirm(t(x.removeConfirm, { 0: mcp.name }))) return;
    try {
      await client.removeMcp(mcp.id);
      await reload();
    } catch (e) {
      toast.error(t(x.mcpRemoveFailed), { description: message(e) });
    }
  };
  const test = async (id: string) => {
    setTests((s) => ({ ...s, [id]: { ok: false, testing: true } }));
    try {
      const { status } = await client.testMcp(id);
      setTests((s) => ({ ...s, [id]: status }));
    } catch (e) {
      setTests((s) => ({ ...s, [id]: { ok: false, error: message(e) } }));
    }
  };

  return (
    <div className="flex flex-col gap-4">
      <SectionHeading title={t(x.title)} description={t(x.description)} />
      {loading ? <p className="text-sm text-muted-foreground">{t(x.loading)}</p> : null}
      <Block title={t(x.skills)} description={t(x.skillsHint)}>
        <div>
          <Button variant="outline" size="sm" onClick={() => setSkillDraft(newSkill())}>
            {t(x.addSkill)}
          </Button>
        </div>
        {skillDraft ? <SkillEditor key={skillDraft.id || 'new'} skill={skillDraft} onSave={saveSkill} onCancel={() => setSkillDraft(null)} /> : null}
        {skills.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t(x.noSkills)}</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {skills.map((skill) => (
              <li key={skill.id} className="flex items-center gap-3 rounded-md border p-3">
                <div className="min-w-0 flex-1">
                  <p className="text-sm font-medium">{skill.name}</p>
                  <p className="truncate text-xs text-muted-foreground">{skill.description || t(x.noDescription)}</p>
                </div>
                <Button size="sm" variant="outline" onClick={() => setSkillDraft(skill)}>
                  <Pencil />
                  {t(x.edit)}
                </Button>
                <Button size="icon" variant="ghost" aria-label={t(x.removeSkill)} title={t(x.removeSkill)} onClick={() => void removeSkill(skill)}>
                  <Trash2 />
                </Button>
              </li>
            ))}
          </ul>
        )}
      </Block>
      <Block title={t(x.mcps)} description={t(x.mcpsHint)}>
        <div>
          <Button variant="outline" size="sm" onClick={() => setMcpDraft({ form: newMcpForm(), savedCommand: null })}>
            {t(x.addMcp)}
          </Button>
        </div>
        {mcpDraft ? <McpEditor key={mcpDraft.form.id || 'new'} form={mcpDraft.form} savedCommand={mcpDraft.savedCommand} onSave={saveMcp} onCancel={() => setMcpDraft(null)} /> : null}
        {mcps.length === 0 ? (
          <p className="text-sm text-muted-foreground">{t(x.noMcps)}</p>
        ) : (
          <ul className="flex flex-col gap-2">
            {mcps.map((mcp) => {
              const status = tests[mcp.id];
              return (
                <li key={mcp.id} className="flex flex-col gap-2 rounded-md border p-3">
                  <div className="flex items-center gap-2">
                    <span className="text-sm font-medium">{mcp.name}</span>
                    <Badge variant={mcp.enabled ? 'default' : 'outline'}>{t(mcp.enabled ? x.enabled : x.disabled)}</Badge>
                    <Badge variant="outline">{mcp.transport}</Badge>
                    <span className="flex-1" />
                    <Button size="sm" variant="outline" disabled={status?.testing} onClick={() => void test(mcp.id)}>
                      {t(x.test)}
                    </Button>
                    <Button size="sm" variant="outline" onClick={() => setMcpDraft({ form: formOf(mcp), savedCommand: mcp.transport === 'stdio' ? commandLine(mcp) : null })}>
                      <Pencil />
                      {t(x.edit)}
                    </Button>
                    <Button size="icon" variant="ghost" aria-label={t(x.removeMcp)} title={t(x.removeMcp)} onClick={() => void removeMcp(mcp)}>
                      <Trash2 />
                    </Button>
                  </div>
                  <p className="truncate font-mono text-xs text-muted-foreground">{mcp.transport === 'http' ? mcp.url : [mcp.command, ...(mcp.args ?? [])].join(' ')}</p>
                  {status?.testing ? (
                    <p className="flex items-center gap-1 text-xs text-muted-foreground">
                      <Loader2 className="h-3.5 w-3.5 animate-spin" />
                      {t(x.testing)}
                    </p>
                  ) : status ? (
                    <p className={status.ok ? 'text-xs text-emerald-600' : 'text-xs text-destructive'}>
                      {status.ok ? t(x.connected, { tools: status.toolCount ?? 0, resources: status.resourceCount ?? 0, prompts: status.promptCount ?? 0 }) : status.error}
                    </p>
                  ) : null}
                </li>
              );
            })}
          </ul>
        )}
      </Block>
    </div>
  );
}
