// The Needs review tab (curation inbox with its rules and activity) and the Insights tab.
import { useState } from 'react';
import { ids } from '../locales/ids';
import { Badge, Button, Card, Switch, cn } from '../kit';
import { useMessages } from '../shell/i18n';
import { agreementOf, isAutoReady, AUTO_MIN_APPROVED, type InboxRecommendation, type InboxRule } from './aiInbox';
import { useContextEnv, useContextStore } from './contextEnv';
import { useRelativeTime } from './entryCard';
import { TabBar } from './contextDialogs';
import { categoryInsights, readProfiles, topSources, type Health } from './insights';
import { preview } from './viewLogic';

const v = ids.contextView;

function ConfirmButton({ label, onConfirm }: { label: string; onConfirm: () => void }) {
  const t = useMessages();
  const [asking, setAsking] = useState(false);
  if (!asking)
    return (
      <Button size="sm" variant="ghost" onClick={() => setAsking(true)}>
        {label}
      </Button>
    );
  return (
    <span className="flex gap-1">
      <Button size="sm" variant="outline" onClick={() => setAsking(false)}>
        {t(v.cancel)}
      </Button>
      <Button
        size="sm"
        onClick={() => {
          setAsking(false);
          onConfirm();
        }}
      >
        {t(v.confirm)}
      </Button>
    </span>
  );
}

export function inboxCount(inbox: { queueEntryIds: string[]; pendingRecommendations: InboxRecommendation[] }): number {
  return inbox.queueEntryIds.length + inbox.pendingRecommendations.filter((r) => r.status === 'pending').length;
}

export function AIInboxPanel() {
  const t = useMessages();
  const when = useRelativeTime();
  const inbox = useContextStore((s) => s.context.aiInbox);
  const entries = useContextStore((s) => s.context.entries);
  const categories = useContextStore((s) => s.context.categories);
  const { store } = useContextEnv();
  const ctx = () => store.getState().context;
  const [tab, setTab] = useState<'inbox' | 'rules' | 'activity'>('inbox');
  const [running, setRunning] = useState(false);
  const byId = new Map(entries.map((e) => [e.id, e]));
  const recs = inbox.pendingRecommendations.filter((r) => r.status === 'pending' && byId.has(r.entryId)).sort((a, b) => b.confidence - a.confidence);
  const pendingRules = inbox.rules.filter((r) => r.status === 'pending');
  const activeRules = inbox.rules.filter((r) => r.status === 'active');
  const agreement = Math.round(agreementOf(inbox.trust) * 100);
  const ready = isAutoReady(inbox.trust);
  const modeLabel = { manual: t(v.modeManual), suggest: t(v.modeSuggest), auto: t(v.modeAuto) };
  const run = async () => {
    setRunning(true);
    try {
      await ctx().runAIInboxCuration(true);
    } finally {
      setRunning(false);
    }
  };
  const reasonLabel = (r?: string) => {
    const known: Record<string, string> = { noise: t(v.reasonNoise), duplicate: t(v.reasonDuplicate), irrelevant: t(v.reasonIrrelevant), temporary: t(v.reasonTemporary) };
    return r ? (known[r.toLowerCase()] ?? r).toLowerCase() : '';
  };
  const describe = (r: InboxRecommendation) => {
    if (r.action === 'approve') return r.suggestedCategoryName ? t(v.sendToNamed, [r.suggestedCategoryName]) : t(v.sendToCategory);
    if (r.action === 'reject') return r.rejectionReason ? t(v.deleteReason, [reasonLabel(r.rejectionReason)]) : t(v.deleteThisEntry);
    if (r.action === 'group') return t(v.consolidate, [r.groupData?.sourceIds.length ?? 0]);
    return r.action;
  };
  const actionLabel = (a: string) => (a === 'approve' ? t(v.recCategorize) : a === 'reject' ? t(v.recDelete) : a === 'group' ? t(v.recGroup) : a);
  const ruleKind = (r: InboxRule) => (r.type === 'app_regex' ? t(v.appPattern) : r.type === 'content_regex' ? t(v.contentPattern) : t(v.combinedRule));
  const ruleHint = (r: InboxRule) => (r.type === 'app_regex' ? t(v.autoDeleteApp) : r.type === 'content_regex' ? t(v.autoDeleteContent) : t(v.autoDeleteBoth));
  const ruleShort = (r: InboxRule) => (r.type === 'app_regex' ? t(v.ruleApp) : r.type === 'content_regex' ? t(v.ruleContent) : t(v.ruleCombo));
  const pattern = (r: InboxRule) => (r.type === 'combo' ? `${r.appPattern ?? ''} + ${r.contentPattern ?? ''}` : r.pattern);
  void categories;

  return (
    <div className="flex flex-col gap-4" data-testid="ai-inbox">
      <div className="flex items-start justify-between gap-4">
        <div>
          <h2 className="text-lg font-semibold">
            {t(v.needsReview)} <Badge variant="outline">{modeLabel[inbox.mode]}</Badge>
          </h2>
          <p className="text-sm text-muted-foreground">{t(v.inboxIntro)}</p>
        </div>
        <Button size="sm" disabled={running || inbox.queueEntryIds.length === 0} onClick={run}>
          {running ? t(v.analyzing) : t(v.runNow)}
        </Button>
      </div>
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <span className="text-muted-foreground">{t(v.mode)}</span>
        {(['manual', 'suggest', 'auto'] as const).map((m) => (
          <Button key={m} size="sm" variant={inbox.mode === m ? 'default' : 'outline'} onClick={() => ctx().setAIInboxMode(m)}>
            {modeLabel[m]}
          </Button>
        ))}
        <span className="text-muted-foreground">{t(v.queued, [inbox.queueEntryIds.length, Math.round(inbox.estimatedQueuedTokens / 1000)])}</span>
        {ready ? <Badge>{t(v.autoReady, [agreement])}</Badge> : null}
      </div>
      <TabBar
        value={tab}
        onChange={setTab}
        tabs={[
          ['inbox', t(v.inbox), recs.length + pendingRules.length],
          ['rules', t(v.rules), activeRules.length],
          ['activity', t(v.activity)],
        ]}
      />

      {tab === 'inbox' ? (
        recs.length === 0 && pendingRules.length === 0 ? (
          <Card className="flex flex-col items-center gap-2 p-8 text-center">
            <div className="font-medium">{t(v.nothingToReview)}</div>
            {inbox.queueEntryIds.length > 0 ? (
              <>
                <p className="text-sm text-muted-foreground">{t(v.itemsQueuedRun, [inbox.queueEntryIds.length])}</p>
                <Button size="sm" disabled={running} onClick={run}>
                  {running ? t(v.analyzing) : t(v.analyzeQueue)}
                </Button>
              </>
            ) : (
              <p className="text-sm text-muted-foreground">{t(v.inboxEmptyHint)}</p>
            )}
          </Card>
        ) : (
          <div className="flex flex-col gap-4">
            {recs.length > 0 ? (
              <section className="flex flex-col gap-2">
                <div className="flex items-center justify-between">
                  <h3 className="font-medium">
                    {t(v.recommendations)} <span className="text-sm text-muted-foreground">{t(v.waiting, [recs.length])}</span>
                  </h3>
                  <ConfirmButton label={t(v.deleteAllShort)} onConfirm={() => recs.forEach((r) => ctx().rejectAIInboxRecommendation(r.id))} />
                </div>
                {recs.map((r) => {
                  const e = byId.get(r.entryId)!;
                  return (
                    <Card key={r.id} className="flex flex-col gap-2 p-3">
                      <div className="flex items-center gap-2 text-sm">
                        <Badge variant="outline">{actionLabel(r.action)}</Badge>
                        <span className={cn('text-xs', r.confidence > 0.8 ? 'font-semibold text-primary' : 'text-muted-foreground')}>{t(v.sure, [Math.round(r.confidence * 100)])}</span>
                        <span className="flex-1 font-medium">{describe(r)}</span>
                        <Button size="sm" variant="outline" onClick={() => ctx().rejectAIInboxRecommendation(r.id)}>
                          {t(v.reject)}
                        </Button>
                        <Button size="sm" onClick={() => void ctx().approveAIInboxRecommendation(r.id)}>
                          {t(v.approve)}
                        </Button>
                      </div>
                      <div className="text-xs text-muted-foreground">
                        {e.appName && e.appName !== 'unknown' ? e.appName : t(v.unknownApp)} · {when(e.timestamp)}
                      </div>
                      <p className="text-sm">{preview(e.content, 200)}</p>
                      {r.reasoning ? <p className="text-xs italic text-muted-foreground">“{r.reasoning}”</p> : null}
                    </Card>
                  );
                })}
              </section>
            ) : null}
            {pendingRules.length > 0 ? (
              <section className="flex flex-col gap-2">
                <div className="flex items-center justify-between">
                  <h3 className="font-medium">
                    {t(v.suggestedFilters)} <span className="text-sm text-muted-foreground">{t(v.waiting, [pendingRules.length])}</span>
                  </h3>
                  <ConfirmButton label={t(v.deleteAllShort)} onConfirm={() => pendingRules.forEach((r) => ctx().rejectAIBlacklistRule(r.id))} />
                </div>
                {pendingRules.map((r) => (
                  <Card key={r.id} className="flex flex-col gap-1 p-3">
                    <div className="flex items-center gap-2 text-sm">
                      <Badge variant="outline">{ruleKind(r)}</Badge>
                      <span className="text-xs text-muted-foreground">{t(v.sure, [Math.round(r.confidence * 100)])}</span>
                      <span className="flex-1">{ruleHint(r)}</span>
                      <Button size="sm" variant="outline" onClick={() => ctx().rejectAIBlacklistRule(r.id)}>
                        {t(v.ignore)}
                      </Button>
                      <Button size="sm" onClick={() => ctx().approveAIBlacklistRule(r.id)}>
                        {t(v.enable)}
                      </Button>
                    </div>
                    <code className="text-xs">{pattern(r)}</code>
                    {r.sample ? (
                      <span className="text-xs text-muted-foreground">
                        {t(v.example)} {r.sample.slice(0, 60)}
                      </span>
                    ) : null}
                  </Card>
                ))}
              </section>
            ) : null}
          </div>
        )
      ) : null}

      {tab === 'rules' ? (
        <div className="flex flex-col gap-4">
          <section className="flex flex-col gap-2">
            <div className="flex items-center justify-between">
              <div>
                <h3 className="font-medium">{t(v.activeFilters)}</h3>
                <p className="text-xs text-muted-foreground">{t(v.activeFiltersHint)}</p>
              </div>
              <Badge>{t(v.nActive, [activeRules.length])}</Badge>
            </div>
            {activeRules.length === 0 ? (
              <Card className="p-4 text-center text-sm">
                <div className="font-medium">{t(v.noActiveFilters)}</div>
                <div className="text-muted-foreground">{t(v.noActiveFiltersHint)}</div>
              </Card>
            ) : (
              activeRules.map((r) => (
                <Card key={r.id} className="flex items-center gap-2 p-3 text-sm">
                  <Badge variant="outline">{ruleShort(r)}</Badge>
                  {r.hitCount > 0 ? <span className="text-xs text-muted-foreground">{t(v.blocked, [r.hitCount])}</span> : null}
                  <code className="flex-1 text-xs">{pattern(r)}</code>
                  <span className="text-xs">{r.enabled ? t(v.on) : t(v.off)}</span>
                  <Switch checked={r.enabled} onCheckedChange={(on) => ctx().toggleAIBlacklistRule(r.id, on)} aria-label={pattern(r)} />
                </Card>
              ))
            )}
          </section>
          <Card className="flex flex-col gap-2 p-4">
            <h3 className="font-medium">{t(v.learningProgress)}</h3>
            <div className="grid grid-cols-3 gap-2 text-center">
              <div>
                <div className="text-xl font-semibold">{inbox.trust.approvedRuleCount}</div>
                <div className="text-xs text-muted-foreground">{t(v.approved)}</div>
              </div>
              <div>
                <div className="text-xl font-semibold">{inbox.trust.rejectedRuleCount}</div>
                <div className="text-xs text-muted-foreground">{t(v.rejected)}</div>
              </div>
              <div>
                <div className="text-xl font-semibold">{agreement}%</div>
                <div className="text-xs text-muted-foreground">{t(v.agreement)}</div>
              </div>
            </div>
            <p className="text-xs text-muted-foreground">
              {ready ? t(v.autoEnabledText) : t(v.needMoreApprovals, [Math.max(0, AUTO_MIN_APPROVED - inbox.trust.approvedRuleCount)])}
            </p>
          </Card>
        </div>
      ) : null}

      {tab === 'activity' ? (
        <div className="flex flex-col gap-4">
          <section className="flex flex-col gap-1">
            <h3 className="font-medium">
              {t(v.recentDecisions)} <span className="text-xs text-muted-foreground">{t(v.last25)}</span>
            </h3>
            {inbox.decisionLog.length === 0 ? (
              <p className="text-sm text-muted-foreground">{t(v.noDecisions)}</p>
            ) : (
              inbox.decisionLog.slice(0, 25).map((d) => (
                <div key={d.id} className="flex gap-2 text-sm">
                  <span className="w-20 shrink-0 text-xs text-muted-foreground">{when(d.timestamp)}</span>
                  <span>{d.message}</span>
                </div>
              ))
            )}
          </section>
          {inbox.queueEntryIds.length > 0 ? (
            <section className="flex flex-col gap-1">
              <div className="flex items-center justify-between">
                <h3 className="font-medium">
                  {t(v.queue)} <span className="text-xs text-muted-foreground">{t(v.nItems, [inbox.queueEntryIds.length])}</span>
                </h3>
                <ConfirmButton
                  label={t(v.deleteAllShort)}
                  onConfirm={() => {
                    const queued = new Set(inbox.queueEntryIds);
                    for (const id of queued) void ctx().deleteEntry(id);
                    for (const r of inbox.pendingRecommendations) if (queued.has(r.entryId) && r.status === 'pending') ctx().rejectAIInboxRecommendation(r.id);
                  }}
                />
              </div>
              {inbox.queueEntryIds.map((id) => {
                const e = byId.get(id);
                if (!e) return null;
                return (
                  <div key={id} className="flex gap-2 text-sm">
                    <span className="w-24 shrink-0 truncate text-xs">{e.appName && e.appName !== 'unknown' ? e.appName : t(v.unknown)}</span>
                    <span className="flex-1 truncate">{preview(e.content, 80)}</span>
                    <span className="text-xs text-muted-foreground">{when(e.timestamp)}</span>
                  </div>
                );
              })}
            </section>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

export function InsightsPanel() {
  const t = useMessages();
  const { storage } = useContextEnv();
  const entries = useContextStore((s) => s.context.entries);
  const categories = useContextStore((s) => s.context.categories);
  if (entries.length === 0)
    return (
      <Card className="flex flex-col items-center gap-1 p-8 text-center" data-testid="insights">
        <div className="font-medium">{t(v.noInsights)}</div>
        <p className="text-sm text-muted-foreground">{t(v.noInsightsHint)}</p>
      </Card>
    );
  const profiles = readProfiles(storage);
  const rows = categoryInsights(entries, categories, profiles);
  const categorized = Math.round((entries.filter((e) => e.categoryIds.length > 0).length / entries.length) * 100);
  const tokens = entries.reduce((s, e) => s + (e.tokenCount ?? 0), 0);
  const keywordCount = Object.values(profiles).reduce((s, p) => s + Object.keys(p.commonKeywords).length, 0);
  const healthLabel: Record<Health, string> = { excellent: t(v.healthExcellent), good: t(v.healthGood), learning: t(v.healthLearning), needs_help: t(v.healthNeedsHelp) };
  return (
    <div className="flex flex-col gap-4" data-testid="insights">
      <div className="grid grid-cols-2 gap-3">
        <Card className="p-4">
          <div className="text-xs text-muted-foreground">{t(v.entries)}</div>
          <div className="text-2xl font-semibold">{entries.length.toLocaleString()}</div>
          <div className="text-xs text-muted-foreground">{t(v.percentCategorized, [categorized])}</div>
        </Card>
        <Card className="p-4">
          <div className="text-xs text-muted-foreground">{t(v.tokens)}</div>
          <div className="text-2xl font-semibold">{tokens.toLocaleString()}</div>
          <div className="text-xs text-muted-foreground">{t(v.nKeywords, [keywordCount])}</div>
        </Card>
      </div>
      <section className="flex flex-col gap-2">
        <h3 className="font-medium">{t(v.categoryHealth)}</h3>
        {rows.map((r) => (
          <Card key={r.category.id} className="flex flex-wrap items-center gap-2 p-3 text-sm">
            <span className="font-medium">{r.category.name}</span>
            <Badge variant={r.health === 'needs_help' ? 'destructive' : 'secondary'}>{healthLabel[r.health]}</Badge>
            <span className="text-xs text-muted-foreground">{t(v.nEntries, [r.entryCount])}</span>
            <span className="text-xs text-muted-foreground">{t(v.nTokens, [r.tokens.toLocaleString()])}</span>
            <span className="text-xs text-muted-foreground">{t(v.percentAuto, [Math.round(r.autoRate)])}</span>
            <span className="flex-1" />
            {r.topKeywords.slice(0, 4).map((k) => (
              <Badge key={k} variant="outline">
                {k}
              </Badge>
            ))}
          </Card>
        ))}
      </section>
      <section className="flex flex-col gap-2">
        <h3 className="font-medium">{t(v.topSources)}</h3>
        {topSources(profiles).map(([app, n]) => (
          <div key={app} className="flex justify-between text-sm">
            <span>{app.replace(/\.exe$/i, '')}</span>
            <span className="text-muted-foreground">{t(v.nEntries, [n])}</span>
          </div>
        ))}
      </section>
    </div>
  );
}
