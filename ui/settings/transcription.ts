// The transcription choices: on-device models offered, how a change to the transcription settings is completed, and
// the upkeep of the local engine while the settings are open.
import { ids } from '../locales/ids';
import type { PageBridge } from '../shell/bridge/seams';

export const LOCAL_MODELS = [
  { id: 'tdt-0.6b-v3-q8', name: 'Parakeet TDT 0.6B v3 Q8', tag: ids.settingsVoice.tagRecommended, description: ids.settingsVoice.descQ8, downloadMb: 897, ram: '~1.2–1.8 GB RAM' },
  { id: 'tdt-0.6b-v3-q4', name: 'Parakeet TDT 0.6B v3 Q4', tag: ids.settingsVoice.tagLessRam, description: ids.settingsVoice.descQ4, downloadMb: 644, ram: '~0.9–1.4 GB RAM' },
  { id: 'tdt-ctc-110m-q8', name: 'Parakeet 110M Q8', tag: ids.settingsVoice.tagSmallest, description: ids.settingsVoice.descSmall, downloadMb: 170, ram: '~300–500 MB RAM' },
] as const;
export const DEFAULT_LOCAL_MODEL = LOCAL_MODELS[0].id;
const LOCAL_IDS = new Set<string>(LOCAL_MODELS.map((m) => m.id));

export interface AsrModelInfo {
  id: string;
  installed: boolean;
  downloadMb?: number;
}

export interface AsrStatus {
  runtimeInstalled: boolean;
  runtimeBackend: string | null;
  backendTryOrder: string[];
  models: AsrModelInfo[];
  warm: boolean;
  warmModelId: string | null;
}

export interface AsrDownloadProgress {
  id: string;
  phase: string;
  downloaded: number;
  total?: number | null;
  percent: number | null;
}

type Rec = Record<string, any>;

/**
 * Completes a change of the transcription settings: a model sets both model slots; leaving the legacy Google provider
 * resets a structured voice mode to raw (reported by `switchedToRaw`); choosing local without an on-device model
 * picks the default one.
 */
export function completeTranscriptionChange(stored: Rec | undefined, partial: Rec): { change: Rec; switchedToRaw: boolean } {
  const change: Rec = { ...partial };
  let switchedToRaw = false;
  if (typeof partial.model === 'string' && partial.model !== '') {
    change.models = { basic: partial.model, structured: partial.model };
  }
  delete change.model;
  if (typeof partial.provider === 'string') {
    const mode = stored?.voiceSettings?.mode;
    if (stored?.provider === 'google' && partial.provider !== 'google' && mode !== undefined && mode !== 'raw') {
      change.voiceSettings = { ...(stored?.voiceSettings ?? {}), ...(change.voiceSettings ?? {}), mode: 'raw' };
      switchedToRaw = true;
    }
    if (partial.provider === 'local' && !LOCAL_IDS.has(stored?.models?.basic) && !change.models) {
      change.models = { basic: DEFAULT_LOCAL_MODEL, structured: DEFAULT_LOCAL_MODEL };
    }
  }
  return { change, switchedToRaw };
}

export const chosenLocalModel = (transcription: Rec | undefined): string =>
  typeof transcription?.models?.basic === 'string' && LOCAL_IDS.has(transcription.models.basic) ? transcription.models.basic : DEFAULT_LOCAL_MODEL;

/**
 * One round of the engine upkeep: away from local the warm server is stopped; on local the chosen model is warmed
 * unless it already is. Resolves the status to show (null when none was read).
 */
export async function engineUpkeep(invoke: PageBridge['invoke'], transcription: Rec | undefined): Promise<AsrStatus | null> {
  if (transcription?.provider !== 'local') {
    await invoke('parakeet_shutdown_warm').catch(() => undefined);
    return null;
  }
  const modelId = chosenLocalModel(transcription);
  let status: AsrStatus | null = null;
  try {
    status = await invoke('parakeet_get_status');
  } catch {
    return null;
  }
  if (status?.warm && status.warmModelId === modelId) return status;
  try {
    return await invoke('parakeet_warmup', { modelId });
  } catch {
    return status;
  }
}
