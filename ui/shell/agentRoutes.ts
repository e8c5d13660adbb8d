// The pages' one client of the agent server's route table: a call names its route, and its path segments, query,
// body and answer are typed by the table the server's router reads.
import { AGENT_ROUTES, pathOf, type AgentRoutes, type AnswerOf, type BodyOf, type ParamsOf, type QueryOf, type RouteName } from '../../companions/agent/src/routes.ts';

export { AGENT_ROUTES, pathOf } from '../../companions/agent/src/routes.ts';
export type { AgentRoutes, AnswerOf, BodyOf, QueryOf, RouteName } from '../../companions/agent/src/routes.ts';

export type FetchLike = (url: string, init?: RequestInit) => Promise<Response>;

type Route<N extends RouteName> = AgentRoutes[N];
type ParamsPart<N extends RouteName> = keyof ParamsOf<Route<N>> extends never ? { params?: undefined } : { params: ParamsOf<Route<N>> };
type BodyPart<N extends RouteName> = [keyof BodyOf<Route<N>>] extends [never] ? { body?: Record<string, never> } : {} extends BodyOf<Route<N>> ? { body?: BodyOf<Route<N>> } : { body: BodyOf<Route<N>> };
/** What a call of route `N` sends. */
export type CallInput<N extends RouteName> = ParamsPart<N> & BodyPart<N> & { query?: QueryOf<Route<N>> };
type Optional<N extends RouteName> = {} extends CallInput<N> ? [input?: CallInput<N>] : [input: CallInput<N>];

export type RouteCall = <N extends RouteName>(name: N, ...input: Optional<N>) => Promise<AnswerOf<Route<N>>>;

export interface RouteClientOptions {
  /** The server's address (the agent scheme, or a test server). */
  baseUrl: string;
  fetch: FetchLike;
  /** The error a refused call throws, from its status and the server's own words (the status text when it sent none). */
  failure: (status: number, detail: string, statusText: string) => Error;
}

async function failureText(res: Response): Promise<string> {
  try {
    const text = await res.text();
    if (text) return text;
  } catch {
    // The body could not be read; the status text stands in.
  }
  return res.statusText;
}

// Under test every answer is held to the table, so neither the page nor the server (nor a fake of it) can drift from
// it unseen; a built page leaves the check out.
let checkAnswers = import.meta.env?.MODE === 'test';

/** For the tests of how a client copes with an answer outside the table (a server of another version). */
export function holdAnswersToTable(on: boolean): void {
  checkAnswers = on;
}

/** Fails unless `answer` is what route `name` answers by the table. */
export function checkAnswer(name: RouteName, answer: unknown): void {
  const schema = AGENT_ROUTES[name].answer;
  const checked = schema?.safeParse(answer);
  if (checked && !checked.success) {
    throw new Error(`${name} answered outside the route table: ${checked.error.issues.map((i) => `${i.path.join('.') || 'answer'}: ${i.message}`).join('; ')}`);
  }
}

export function routeClient(options: RouteClientOptions): RouteCall {
  return async (name, ...[input]) => {
    const route = AGENT_ROUTES[name];
    const given = (input ?? {}) as { params?: Record<string, string>; query?: Record<string, string | undefined>; body?: unknown };
    const res = await options.fetch(`${options.baseUrl}${pathOf(route, given.params, given.query)}`, {
      method: route.method,
      headers: { 'Content-Type': 'application/json' },
      ...(given.body === undefined ? {} : { body: JSON.stringify(given.body) }),
    });
    if (!res.ok) throw options.failure(res.status, await failureText(res), res.statusText);
    const answer = await res.json();
    if (checkAnswers) checkAnswer(name, answer);
    return answer;
  };
}
