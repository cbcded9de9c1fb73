import { invoke_command } from '../platform/bridge';
import { AUTO_BRAIN_ID, LLM_MODEL_CARDS, WHISPER_MODEL_CARDS } from './model_cards';

// Model key to whether its file is installed.
export type PresenceMap = Record<string, boolean>;

async function check_each(command: string, argument: string, ids: string[]): Promise<PresenceMap> {
  const answers: PresenceMap = {};
  // One after the other: each check looks at the disk, and the order is the table's.
  for (const id of ids) answers[id] = (await invoke_command<boolean>(command, { [argument]: id })) === true;
  return answers;
}

// Refreshes both presence maps. A failing check abandons the rest, and a map is replaced
// only once all of its checks have answered, so it never holds half an answer.
export async function check_all_models(
  set_speech_models: (present: PresenceMap) => void,
  set_language_models: (present: PresenceMap) => void,
): Promise<void> {
  const speech = WHISPER_MODEL_CARDS.map((card) => card.id);
  set_speech_models(await check_each('check_model_exists', 'modelSize', speech));
  const language = LLM_MODEL_CARDS.map((card) => card.id).filter((id) => id !== AUTO_BRAIN_ID);
  set_language_models(await check_each('check_llm_exists', 'modelName', language));
}
