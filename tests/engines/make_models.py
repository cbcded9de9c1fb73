#!/usr/bin/python3
"""Writes tiny random-weight models for the real engines: a speech model in whisper.cpp's ggml
format and a language model in GGUF with the phi-3 vocabulary of the llama.cpp tree. What they
say is noise; they exist so the real programs load, run and answer through every path.

The speech model's header, mel filters and vocabulary are made here too: the pinned whisper.cpp
tree holds no model file to take them from.

Usage: make_models.py LLAMA_CPP_TREE SPEECH_MODEL_OUT LANGUAGE_MODEL_OUT
       make_models.py --speech SPEECH_MODEL_OUT
"""

import struct
import sys
from pathlib import Path

import numpy as np

RNG = np.random.default_rng(20)
GGML_MAGIC = 0x67676D6C


def random(*shape, scale=0.05):
    return (RNG.standard_normal(shape) * scale).astype(np.float32)


# --- speech model -----------------------------------------------------------------------------

# Multilingual vocabulary size (the language tokens follow the text tokens); the rest is small.
# The token embedding alone (vocabulary x state, 32-bit) passes the 10 MiB presence size.
N_VOCAB = 51865
N_TEXT_TOKENS = 50257
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_STATE = 64
N_HEAD = 2
N_LAYER = 1
N_MELS = 80
N_FFT = 400
SAMPLE_RATE = 16000


def mel_filters():
    """Slaney-style triangular filters over the FFT bins, as the speech model's header holds."""
    bins = N_FFT // 2 + 1
    freqs = np.linspace(0, SAMPLE_RATE / 2, bins)

    def hz_to_mel(hz):
        hz = np.asarray(hz, dtype=np.float64)
        linear = hz / (200.0 / 3)
        log_part = 15.0 + np.log(np.maximum(hz, 1e-10) / 1000.0) / (np.log(6.4) / 27.0)
        return np.where(hz >= 1000.0, log_part, linear)

    def mel_to_hz(mel):
        linear = mel * (200.0 / 3)
        log_part = 1000.0 * np.exp((np.log(6.4) / 27.0) * (mel - 15.0))
        return np.where(mel >= 15.0, log_part, linear)

    points = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), N_MELS + 2))
    filters = np.zeros((N_MELS, bins), dtype=np.float32)
    for m in range(N_MELS):
        lower = (freqs - points[m]) / (points[m + 1] - points[m])
        upper = (points[m + 2] - freqs) / (points[m + 2] - points[m + 1])
        filters[m] = np.maximum(0, np.minimum(lower, upper)) * 2.0 / (points[m + 2] - points[m])
    return filters


def token_bytes(index):
    """The 256 single bytes first, so every prompt can be tokenized; then a short made-up word
    per token, with a leading space, so answers read as words."""
    if index < 256:
        return bytes([index])
    index -= 256
    syllables = ["ka", "lo", "mi", "nu", "ta", "re", "so", "vi"]
    word = ""
    while True:
        word += syllables[index % len(syllables)]
        index //= len(syllables)
        if index == 0:
            return (" " + word).encode()


# The decoder is shaped so that it says a few words and ends, fast and sure of itself: each of
# the first positions after the start sequence points, through one dimension of the residual
# stream kept free of everything else, at one word; the positions after them point at the end
# token. Otherwise the weights are random.
START_SEQUENCE = 4  # start, language, task, no-timestamps; no prompt before them
SAID = [300 + 97 * k for k in range(5)]
EOT = N_TEXT_TOKENS  # the end token of a multilingual vocabulary
STEER = 4.0
PUSH = 40.0
FREE_DIMS = len(SAID) + 1


def speech_tensors():
    s, ctx = N_STATE, N_AUDIO_CTX
    ones = lambda n: np.ones(n, dtype=np.float32)
    zeros = lambda n: np.zeros(n, dtype=np.float32)

    embedding = random(N_VOCAB, s, scale=0.02)
    embedding[:, :FREE_DIMS] = 0
    embedding[EOT, 0] = STEER
    for k, token in enumerate(SAID):
        embedding[token, 1 + k] = STEER
    # The last token of the start sequence predicts the first word.
    positions = random(N_TEXT_CTX, s, scale=0.02)
    positions[:, :FREE_DIMS] = 0
    for position in range(START_SEQUENCE - 1, N_TEXT_CTX):
        k = position - (START_SEQUENCE - 1)
        positions[position, 1 + k if k < len(SAID) else 0] = PUSH

    tensors = {
        "encoder.positional_embedding": random(ctx, s),
        "encoder.conv1.weight": random(s, N_MELS, 3),
        "encoder.conv1.bias": random(s, 1),
        "encoder.conv2.weight": random(s, s, 3),
        "encoder.conv2.bias": random(s, 1),
        "encoder.ln_post.weight": ones(s),
        "encoder.ln_post.bias": zeros(s),
        "decoder.positional_embedding": positions,
        "decoder.token_embedding.weight": embedding,
        "decoder.ln.weight": ones(s),
        "decoder.ln.bias": zeros(s),
    }

    def keep_free(weight, bias, decoder):
        # The decoder's blocks write nothing into the steering dimensions.
        if decoder:
            weight[:FREE_DIMS] = 0
            bias[:FREE_DIMS] = 0

    def attention(prefix, decoder):
        tensors[prefix + "_ln.weight"] = ones(s)
        tensors[prefix + "_ln.bias"] = zeros(s)
        for part in ("query", "key", "value", "out"):
            tensors[f"{prefix}.{part}.weight"] = random(s, s)
            if part != "key":
                tensors[f"{prefix}.{part}.bias"] = random(s)
        keep_free(tensors[prefix + ".out.weight"], tensors[prefix + ".out.bias"], decoder)

    def feed_forward(prefix, decoder):
        tensors[prefix + ".mlp_ln.weight"] = ones(s)
        tensors[prefix + ".mlp_ln.bias"] = zeros(s)
        tensors[prefix + ".mlp.0.weight"] = random(4 * s, s)
        tensors[prefix + ".mlp.0.bias"] = random(4 * s)
        tensors[prefix + ".mlp.2.weight"] = random(s, 4 * s)
        tensors[prefix + ".mlp.2.bias"] = random(s)
        keep_free(tensors[prefix + ".mlp.2.weight"], tensors[prefix + ".mlp.2.bias"], decoder)

    for layer in range(N_LAYER):
        attention(f"encoder.blocks.{layer}.attn", False)
        feed_forward(f"encoder.blocks.{layer}", False)
        attention(f"decoder.blocks.{layer}.attn", True)
        attention(f"decoder.blocks.{layer}.cross_attn", True)
        feed_forward(f"decoder.blocks.{layer}", True)
    return tensors


def write_speech_model(path):
    with open(path, "wb") as out:
        out.write(struct.pack("<I", GGML_MAGIC))
        hparams = [N_VOCAB, N_AUDIO_CTX, N_STATE, N_HEAD, N_LAYER, N_TEXT_CTX, N_STATE, N_HEAD, N_LAYER, N_MELS, 0]
        out.write(struct.pack("<11i", *hparams))
        filters = mel_filters()
        out.write(struct.pack("<2i", *filters.shape))
        out.write(filters.tobytes())
        out.write(struct.pack("<i", N_TEXT_TOKENS))
        for index in range(N_TEXT_TOKENS):
            text = token_bytes(index)
            out.write(struct.pack("<I", len(text)) + text)
        for name, data in speech_tensors().items():
            # Dimensions are written innermost first; 32-bit floats (type 0).
            dims = list(reversed(data.shape))
            encoded = name.encode()
            out.write(struct.pack(f"<3i{len(dims)}i", len(dims), len(encoded), 0, *dims))
            out.write(encoded)
            out.write(data.tobytes())


# --- language model ---------------------------------------------------------------------------

EMBED = 256
FEED_FORWARD = 512
HEADS = 4
BLOCKS = 1
# Like the speech model, the language model is shaped to answer a few words and stop: after any
# other token it says the first word, after each word the next, after the last the end token.
# Each step has a dimension of the residual stream that only the token embeddings write.
ANSWER = ["▁report", "▁sent", "▁over"]
STEPS = len(ANSWER) + 1


def write_language_model(llama_tree, path):
    sys.path.insert(0, str(Path(llama_tree) / "gguf-py"))
    import gguf

    vocab = gguf.GGUFReader(Path(llama_tree) / "models" / "ggml-vocab-phi-3.gguf")

    def field(name):
        return vocab.fields[name]

    def scalar(name):
        return field(name).parts[field(name).data[0]][0].item()

    def strings(name):
        f = field(name)
        return [bytes(f.parts[i]).decode() for i in f.data]

    def numbers(name):
        f = field(name)
        return [f.parts[i][0].item() for i in f.data]

    tokens = strings("tokenizer.ggml.tokens")
    eos = int(scalar("tokenizer.ggml.eos_token_id"))
    chain = [tokens.index(word) for word in ANSWER] + [eos]

    writer = gguf.GGUFWriter(str(path), "llama")
    writer.add_name("velmorin test model")
    writer.add_context_length(2048)
    writer.add_embedding_length(EMBED)
    writer.add_feed_forward_length(FEED_FORWARD)
    writer.add_block_count(BLOCKS)
    writer.add_head_count(HEADS)
    writer.add_head_count_kv(HEADS)
    writer.add_layer_norm_rms_eps(1e-5)
    writer.add_rope_dimension_count(EMBED // HEADS)
    writer.add_file_type(gguf.LlamaFileType.ALL_F32)
    writer.add_tokenizer_model("llama")
    writer.add_tokenizer_pre("default")
    writer.add_token_list(tokens)
    writer.add_token_scores(numbers("tokenizer.ggml.scores"))
    writer.add_token_types(numbers("tokenizer.ggml.token_type"))
    writer.add_bos_token_id(int(scalar("tokenizer.ggml.bos_token_id")))
    writer.add_eos_token_id(eos)
    writer.add_unk_token_id(int(scalar("tokenizer.ggml.unknown_token_id")))
    writer.add_pad_token_id(int(scalar("tokenizer.ggml.padding_token_id")))
    writer.add_add_bos_token(True)
    writer.add_add_eos_token(False)
    writer.add_chat_template(bytes(field("tokenizer.chat_template").parts[-1]).decode())

    # The embedding and the output projection (vocabulary x width, 32-bit, each) pass the 50 MiB
    # presence size together.
    embedding = random(len(tokens), EMBED, scale=0.02)
    output = random(len(tokens), EMBED, scale=0.02)
    embedding[:, :STEPS] = 0
    output[:, :STEPS] = 0
    embedding[:, 0] = PUSH
    for step, token in enumerate(chain):
        output[token, step] = STEER
        if step + 1 < STEPS:
            embedding[chain[step], :STEPS] = 0
            embedding[chain[step], step + 1] = PUSH
    writer.add_tensor("token_embd.weight", embedding)
    writer.add_tensor("output.weight", output)
    writer.add_tensor("output_norm.weight", np.ones(EMBED, dtype=np.float32))
    for block in range(BLOCKS):
        prefix = f"blk.{block}."
        writer.add_tensor(prefix + "attn_norm.weight", np.ones(EMBED, dtype=np.float32))
        for name in ("attn_q", "attn_k", "attn_v"):
            writer.add_tensor(prefix + name + ".weight", random(EMBED, EMBED))
        # The block writes nothing into the steering dimensions.
        attention_out = random(EMBED, EMBED)
        attention_out[:STEPS] = 0
        writer.add_tensor(prefix + "attn_output.weight", attention_out)
        writer.add_tensor(prefix + "ffn_norm.weight", np.ones(EMBED, dtype=np.float32))
        writer.add_tensor(prefix + "ffn_gate.weight", random(FEED_FORWARD, EMBED))
        writer.add_tensor(prefix + "ffn_up.weight", random(FEED_FORWARD, EMBED))
        down = random(EMBED, FEED_FORWARD)
        down[:STEPS] = 0
        writer.add_tensor(prefix + "ffn_down.weight", down)
    writer.write_header_to_file()
    writer.write_kv_data_to_file()
    writer.write_tensors_to_file()
    writer.close()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--speech":
        write_speech_model(sys.argv[2])
        return
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    llama_tree, speech_out, language_out = sys.argv[1:]
    write_speech_model(speech_out)
    write_language_model(llama_tree, language_out)


if __name__ == "__main__":
    main()
