// The models the user can choose, as the page describes them: five speech models and the
// style brains (the language models and "auto"), each with its licence record.

export interface ModelLicenceInfo {
  publisher: string;
  name: string;
  url: string;
  policyName?: string;
  policyUrl?: string;
  notice?: string;
  requiresAcceptance: boolean;
}

export interface ModelCard {
  id: string;
  name: string;
  size: string;
  badge: string;
  speed: string;
  desc: string;
  // None for "auto", which is no file of its own.
  licence?: ModelLicenceInfo;
}

const SPEECH_MODEL_LICENCE: ModelLicenceInfo = {
  publisher: 'OpenAI',
  name: 'MIT License',
  url: 'https://github.com/openai/whisper/blob/main/LICENSE',
  requiresAcceptance: false,
};

const GEMMA_TERMS_PAGE = 'ai.google.dev/gemma/terms';

const LICENCES = {
  phi: {
    publisher: 'Microsoft',
    name: 'MIT License',
    url: 'https://huggingface.co/microsoft/Phi-3-mini-4k-instruct-gguf/blob/main/LICENSE',
    requiresAcceptance: false,
  },
  gemma: {
    publisher: 'Google',
    name: 'Gemma Terms of Use',
    url: `https://${GEMMA_TERMS_PAGE}`,
    policyName: 'Prohibited Use Policy',
    policyUrl: 'https://ai.google.dev/gemma/prohibited_use_policy',
    notice: `Gemma is provided under and subject to the Gemma Terms of Use found at ${GEMMA_TERMS_PAGE}`,
    requiresAcceptance: true,
  },
  llama: {
    publisher: 'Meta',
    name: 'Meta Llama 3 Community License',
    url: 'https://llama.meta.com/llama3/license/',
    policyName: 'Acceptable Use Policy',
    policyUrl: 'https://llama.meta.com/llama3/use-policy/',
    notice: 'Built with Meta Llama 3',
    requiresAcceptance: true,
  },
  mistral: {
    publisher: 'Mistral AI',
    name: 'Apache License 2.0',
    url: 'https://www.apache.org/licenses/LICENSE-2.0',
    requiresAcceptance: false,
  },
} satisfies Record<string, ModelLicenceInfo>;

export const WHISPER_MODEL_CARDS: readonly ModelCard[] = [
  {
    id: 'tiny',
    name: 'Tiny',
    size: '75 MB',
    badge: 'Ultra Fast',
    speed: 'Fastest · Low Resource',
    desc: 'Minimal RAM. Fast dictation for basic English on older PCs.',
    licence: SPEECH_MODEL_LICENCE,
  },
  {
    id: 'base',
    name: 'Base',
    size: '145 MB',
    badge: 'Lightweight',
    speed: 'Fast · Low Resource',
    desc: 'Fast & responsive for everyday clear English without heavy accents.',
    licence: SPEECH_MODEL_LICENCE,
  },
  {
    id: 'small',
    name: 'Small',
    size: '480 MB',
    badge: 'Recommended',
    speed: 'Balanced · Standard',
    desc: 'Optimal CPU and GPU sweet spot. High accuracy with low memory impact.',
    licence: SPEECH_MODEL_LICENCE,
  },
  {
    id: 'medium',
    name: 'Medium',
    size: '1.5 GB',
    badge: 'Multilingual',
    speed: 'High Accuracy · Moderate',
    desc: 'Solid multi-language precision with half the memory of Large V3.',
    licence: SPEECH_MODEL_LICENCE,
  },
  {
    id: 'large-v3',
    name: 'Large V3',
    size: '3.1 GB',
    badge: 'Maximum Accuracy',
    speed: 'Maximum Accuracy · Dedicated GPU',
    desc: 'Top accuracy for Hinglish, heavy accents & 99 languages (GPU recommended).',
    licence: SPEECH_MODEL_LICENCE,
  },
];

export const AUTO_BRAIN_ID = 'auto';

export const LLM_MODEL_CARDS: readonly ModelCard[] = [
  {
    id: AUTO_BRAIN_ID,
    name: 'Auto Brain',
    size: 'Adaptive',
    badge: 'Recommended',
    speed: 'Auto Hardware Match',
    desc: 'Benchmarks your CPU and GPU to pick the fastest local model.',
  },
  {
    id: 'phi-3-mini.gguf',
    name: 'Phi-3 Mini',
    size: '2.4 GB',
    badge: 'Balanced',
    speed: 'Balanced Speed & Tone',
    desc: 'Low memory footprint. Fast tone formatting and Markdown styling.',
    licence: LICENCES.phi,
  },
  {
    id: 'gemma-2-2b.gguf',
    name: 'Gemma 2 2B',
    size: '1.6 GB',
    badge: 'Lightweight',
    speed: 'Fast & Lightweight',
    desc: 'Lightweight Google model. Rapid transcription polish on all laptops.',
    licence: LICENCES.gemma,
  },
  {
    id: 'llama-3-8b.gguf',
    name: 'LLaMA 3 8B',
    size: '4.9 GB',
    badge: 'High Capacity',
    speed: 'Deep Reasoning',
    desc: 'Deep stylistic reasoning for complex business correspondence and reports.',
    licence: LICENCES.llama,
  },
  {
    id: 'mistral-nemo-12b.gguf',
    name: 'Mistral NeMo 12B',
    size: '7.1 GB',
    badge: 'Precision',
    speed: 'High Context · Dedicated GPU',
    desc: 'Maximum context and nuance. Best suited for dedicated GPUs with 8GB+ VRAM.',
    licence: LICENCES.mistral,
  },
];

export function find_whisper_card(id: string): ModelCard | undefined {
  return WHISPER_MODEL_CARDS.find((card) => card.id === id);
}

export function find_llm_card(id: string): ModelCard | undefined {
  return LLM_MODEL_CARDS.find((card) => card.id === id);
}
