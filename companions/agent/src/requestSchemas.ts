// The rules of the stores behind the routes, as schemas the router checks each request against before its handler
// runs, refusing in the words the store itself uses. The stores keep their own checks (the agents' tools call them
// too); a value that passes is handed on as it came. Imports zod and the shared records only, so the pages can
// import it with the route table.
import { z } from 'zod';
import { taskCreateSchema, taskFieldsRefusal, taskUpdateSchema, type TaskFields, type TaskUpdates } from './taskRecord.ts';
import { modelConfigSchema, runRequestSchema, type RunRequest } from './wire.ts';
import { phoneDigits } from './whatsappText.ts';

type ModelConfig = z.infer<typeof modelConfigSchema>;

/** A value the field's rule passes, typed as `T`; `refusal` says why it does not, or null. */
const ruled = <T>(refusal: (value: unknown) => string | null) =>
  z.custom<T>().superRefine((value, ctx) => {
    const why = refusal(value);
    if (why !== null) ctx.addIssue({ code: 'custom', message: why });
  });

/** A value `schema` passes, typed as the callers send it, refused in the words of the schema's first issue. */
const typedAs = <T>(schema: z.ZodType) =>
  ruled<T>((value) => {
    const parsed = schema.safeParse(value);
    return parsed.success ? null : parsed.error.issues[0]!.message;
  });

/** A zod failure of field `what`, named with the path within it. */
const fieldRefusal = (schema: z.ZodType, what: string) => (value: unknown) => {
  const parsed = schema.safeParse(value);
  if (parsed.success) return null;
  const issue = parsed.error.issues[0]!;
  return `${[what, ...issue.path.map(String)].join('.')}: ${issue.message}`;
};

export const text = (what: string) => z.string({ error: `${what} must be a text` }).min(1, `${what} must be a text`);
export const object = (what: string) => z.record(z.string(), z.unknown(), { error: `${what} must be an object` });
export const objectOrNull = (what: string) => z.record(z.string(), z.unknown(), { error: `${what} must be an object or null` }).nullable();
export const list = (what: string) => z.array(z.unknown(), { error: `${what} must be a list` });

// ---- the agents
export const runRequest = ruled<RunRequest>((value) => {
  const parsed = runRequestSchema.safeParse(value);
  return parsed.success ? null : `run request: ${parsed.error.issues.map((i) => `${i.path.join('.') || 'body'} ${i.message}`).join('; ')}`;
});
/** A connection test names the model it tries; without a usable one there is nothing to test. */
const connectionContext = runRequestSchema.shape.requestContext.unwrap().extend({ modelConfig: modelConfigSchema });
export const connectionTest = ruled<{ modelConfig?: ModelConfig; [key: string]: unknown }>((value) => (connectionContext.safeParse(value).success ? null : 'modelConfig is required'));
export const modelConfig = ruled<ModelConfig>(fieldRefusal(modelConfigSchema, 'modelConfig'));

// ---- the context store
export const entry = typedAs<Record<string, unknown>>(z.looseObject({ content: z.string({ error: 'entry.content must be a text' }) }, { error: 'entry must be an object' }));
export const source = typedAs<Record<string, unknown>>(z.looseObject({ id: text('source.id'), path: text('source.path') }, { error: 'source.id must be a text' }));
export const embedding = z.array(z.number({ error: 'embedding must be a list of finite numbers' }), { error: 'embedding must be a list of finite numbers' })
  .min(1, 'embedding must be a list of finite numbers')
  .max(8192, 'embedding must be a list of finite numbers');

// ---- tasks
export const taskFields = ruled<TaskFields>((value) => taskFieldsRefusal(taskCreateSchema, value, 'task'));
export const taskUpdates = ruled<TaskUpdates>((value) => taskFieldsRefusal(taskUpdateSchema, value, 'updates'));
export const ids = list('ids');

// ---- extensions
export const extensionRecord = (kind: 'skill' | 'mcp') =>
  z.looseObject(
    { name: z.string({ error: `${kind}.name must be a non-empty text` }).refine((name) => name.trim() !== '', `${kind}.name must be a non-empty text`) },
    { error: `${kind} must be an object` },
  );

// ---- the messaging-bot channel
export const controllerPhones = ruled<string[]>((value) => {
  if (!Array.isArray(value)) return 'controllerPhones must be a list of phone numbers';
  const at = value.findIndex((p) => typeof p !== 'string' || phoneDigits(p) === null);
  return at < 0 ? null : `controllerPhones: ${JSON.stringify(value[at])} is not a phone number`;
});
