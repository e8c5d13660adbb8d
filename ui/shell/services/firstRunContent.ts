// The example data that the first run seeds, in English and Brazilian Portuguese.
import { defaultShortcuts, type ShortcutSet } from '../../settings/shortcuts';

export type SeedLocale = 'en' | 'pt-BR';

export interface SeedEntry {
  content: string;
  appName: string;
  windowTitle: string;
  notes: string;
}

export interface SeedContent {
  categoryName: string;
  categoryDescription: string;
  categoryInstructions: string;
  entries: SeedEntry[];
  quickAction: { name: string; prompt: string };
  chatSuggestion: string;
  welcomeMessage: string;
}

const lines = (...l: string[]) => l.join('\n');
const paragraphs = (...p: string[]) => p.join('\n\n');
const quoted = (text: string) => `"${text}"`;

function english(keys: ShortcutSet, quickActionTitle?: string): SeedContent {
  const chatSuggestion = 'What categories and information do I have?';
  const categoryName = 'Getting Started';
  const quickActionName = 'Draft Email Reply';
  return {
    categoryName,
    categoryDescription: 'Your first context category with example data',
    categoryInstructions: `This category contains example data to help you understand how Tarvex works. Ask the AI ${quoted(chatSuggestion)} to see how it accesses your context.`,
    entries: [
      {
        appName: 'Notes',
        windowTitle: 'Meeting Notes',
        notes: 'Example meeting notes to demonstrate context usage',
        content: lines(
          'Meeting Date: Today',
          'Attendees: Product Team',
          '',
          'Key Decisions:',
          '- Launch date moved to March 15th',
          '- Pricing: $29/month for Pro tier, $99/month for Enterprise',
          '- New feature: Voice-to-text with context awareness',
          '',
          'Action Items:',
          '- Update website pricing page',
          '- Prepare email announcement for existing users',
          '- Schedule demo with beta testers',
        ),
      },
      {
        appName: 'Tarvex',
        windowTitle: 'App Guide',
        notes: 'Instructions on how to use the Tarvex app',
        content: paragraphs(
          'TARVEX APP GUIDE:',
          `1. CAPTURE CONTEXT: Select any text and press ${keys.context_capture}. Tarvex saves it to your context.`,
          `2. CHAT WITH CONTEXT: Ask questions like ${quoted(chatSuggestion)} and the AI will search your saved context.`,
          `3. QUICK ACTIONS: Select text and press ${keys.action_bubble} to see your quick actions; choose one (or press its key, F1 to F12, in that list) to transform the text.`,
          `4. VOICE ACTIONS: Hold ${keys.voice_recording} and speak. Say things like ${quoted('Create an email reply with the meeting notes')} and Tarvex will use your context.`,
          `5. ACTION BUBBLE: In any app, select text and press ${keys.action_bubble} to see contextual actions.`,
          'TIP: The AI can read all your saved context and help you draft emails, summarize notes, or answer questions based on your data.',
        ),
      },
    ],
    quickAction: {
      name: quickActionName,
      prompt:
        'Draft a professional email reply based on the context provided. Use the meeting notes and any relevant information from my saved context. Make it concise and actionable.',
    },
    chatSuggestion,
    welcomeMessage: paragraphs(
      `Welcome to Tarvex! I've created a ${quoted(categoryName)} category with some example data for you.`,
      `Try asking: ${quoted(chatSuggestion)}`,
      `The AI will search through your context and show you what's available. You can also use voice actions (${keys.voice_recording}) or quick actions (${keys.action_bubble}) to transform text using your saved context.`,
      `**Next step:** Open your email app, select some text, and use the ${quoted(quickActionTitle ?? quickActionName)} quick action to see how Tarvex uses context!`,
    ),
  };
}

function portuguese(keys: ShortcutSet, quickActionTitle?: string): SeedContent {
  const chatSuggestion = 'Quais categorias e informações eu tenho?';
  const categoryName = 'Primeiros Passos';
  const quickActionName = 'Rascunho de Resposta de Email';
  return {
    categoryName,
    categoryDescription: 'Sua primeira categoria de contexto com dados de exemplo',
    categoryInstructions: `Esta categoria contém dados de exemplo para ajudá-lo a entender como o Tarvex funciona. Pergunte à IA ${quoted(chatSuggestion)} para ver como ela acessa seu contexto.`,
    entries: [
      {
        appName: 'Notas',
        windowTitle: 'Notas da Reunião',
        notes: 'Notas de reunião de exemplo para demonstrar uso de contexto',
        content: lines(
          'Data da Reunião: Hoje',
          'Participantes: Equipe de Produto',
          '',
          'Decisões Importantes:',
          '- Data de lançamento adiada para 15 de março',
          '- Preços: R$ 149/mês no plano Pro, R$ 499/mês no Enterprise',
          '- Nova funcionalidade: Voz para texto com reconhecimento de contexto',
          '',
          'Itens de Ação:',
          '- Atualizar página de preços do site',
          '- Preparar email de anúncio para usuários existentes',
          '- Agendar demonstração com beta testers',
        ),
      },
      {
        appName: 'Tarvex',
        windowTitle: 'Guia do App',
        notes: 'Instruções de como usar o app Tarvex',
        content: paragraphs(
          'GUIA DO APP TARVEX:',
          `1. CAPTURAR CONTEXTO: Selecione qualquer texto e pressione ${keys.context_capture}. O Tarvex salva no seu contexto.`,
          `2. CONVERSAR COM CONTEXTO: Faça perguntas como ${quoted(chatSuggestion)} e a IA vai buscar no seu contexto salvo.`,
          `3. AÇÕES RÁPIDAS: Selecione texto e pressione ${keys.action_bubble} para ver suas ações rápidas; escolha uma (ou pressione a tecla dela, de F1 a F12, nessa lista) para transformar o texto.`,
          `4. AÇÕES DE VOZ: Segure ${keys.voice_recording} e fale. Diga coisas como ${quoted('Crie uma resposta de email com as notas da reunião')} e o Tarvex vai usar seu contexto.`,
          `5. BOLHA DE AÇÃO: Em qualquer app, selecione texto e pressione ${keys.action_bubble} para ver ações contextuais.`,
          'DICA: A IA pode ler todo seu contexto salvo e ajudar a redigir emails, resumir notas ou responder perguntas baseadas nos seus dados.',
        ),
      },
    ],
    quickAction: {
      name: quickActionName,
      prompt:
        'Elabore uma resposta profissional de email baseada no contexto fornecido. Use as notas da reunião e qualquer informação relevante do meu contexto salvo. Seja conciso e objetivo.',
    },
    chatSuggestion,
    welcomeMessage: paragraphs(
      `Bem-vindo ao Tarvex! Criei uma categoria ${quoted(categoryName)} com alguns dados de exemplo para você.`,
      `Tente perguntar: ${quoted(chatSuggestion)}`,
      `A IA vai buscar no seu contexto e mostrar o que está disponível. Você também pode usar ações de voz (${keys.voice_recording}) ou ações rápidas (${keys.action_bubble}) para transformar texto usando seu contexto salvo.`,
      `**Próximo passo:** Abra seu app de email, selecione algum texto e use a ação rápida ${quoted(quickActionTitle ?? quickActionName)} para ver como o Tarvex usa o contexto!`,
    ),
  };
}

/**
 * The seed in a language, naming the registered shortcuts and, when one was seeded before (perhaps in the other
 * language), the quick action by the title it has.
 */
export function seedContent(locale: SeedLocale, keys: ShortcutSet = defaultShortcuts(), quickActionTitle?: string): SeedContent {
  return locale === 'en' ? english(keys, quickActionTitle) : portuguese(keys, quickActionTitle);
}

export const SEED_CONTENT: Record<SeedLocale, SeedContent> = { en: seedContent('en'), 'pt-BR': seedContent('pt-BR') };
