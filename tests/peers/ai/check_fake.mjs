// Streams one answer from a fake provider through the provider's official
// client library and prints what the library made of it as one JSON line:
// {"text": ...} or {"error": {"status": ..., "message": ...}}.
// Usage: node check_fake.mjs anthropic|openai|ollama <base-url> <key>
import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';
import { Ollama } from 'ollama';

const [api, baseURL, apiKey] = process.argv.slice(2);
const messages = [{ role: 'user', content: 'What is wrong with pod web-1?' }];

async function stream() {
  let text = '';
  if (api === 'anthropic') {
    const client = new Anthropic({ apiKey, baseURL, maxRetries: 0 });
    const s = client.messages.stream({ model: 'claude-sonnet-4-5', max_tokens: 1024, messages });
    for await (const event of s) {
      if (event.type === 'content_block_delta' && event.delta.type === 'text_delta') text += event.delta.text;
    }
    const final = await s.finalMessage();
    if (final.content[0]?.text !== text) throw new Error('final message differs from the deltas');
    if (final.stop_reason !== 'end_turn') throw new Error('no end_turn stop reason');
  } else if (api === 'openai') {
    const client = new OpenAI({ apiKey, baseURL, maxRetries: 0 });
    const s = await client.chat.completions.create({ model: 'gpt-4o-mini', messages, stream: true });
    let finished = false;
    for await (const chunk of s) {
      text += chunk.choices[0]?.delta?.content ?? '';
      if (chunk.choices[0]?.finish_reason === 'stop') finished = true;
    }
    if (!finished) throw new Error('no stop finish reason');
  } else {
    const client = new Ollama({ host: baseURL });
    const s = await client.chat({ model: 'llama3.1', messages, stream: true });
    let done = false;
    for await (const part of s) {
      text += part.message.content;
      if (part.done) done = true;
    }
    if (!done) throw new Error('no done line');
  }
  return text;
}

try {
  console.log(JSON.stringify({ text: await stream() }));
} catch (error) {
  console.log(JSON.stringify({ error: { status: error.status ?? error.status_code ?? null, message: String(error.message ?? error) } }));
}
