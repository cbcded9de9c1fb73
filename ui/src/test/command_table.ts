// A stand-in for invoke_command in component tests: each command answers from a table
// (a value, or a function of the arguments; a thrown text becomes the rejection), and
// every call is recorded in order.
export type CommandAnswer = (args: Record<string, unknown>) => unknown;

export class CommandTable {
  readonly calls: Array<[string, Record<string, unknown>]> = [];
  constructor(private readonly answers: Record<string, CommandAnswer> = {}) {}

  set(name: string, answer: CommandAnswer): this {
    this.answers[name] = answer;
    return this;
  }

  readonly invoke = async (name: string, args: Record<string, unknown> = {}): Promise<never> => {
    this.calls.push([name, args]);
    const answer = this.answers[name];
    if (!answer) throw `Command ${name} not found`;
    return (await answer(args)) as never;
  };

  called(name: string): Array<Record<string, unknown>> {
    return this.calls.filter(([called]) => called === name).map(([, args]) => args);
  }

  names(): string[] {
    return this.calls.map(([name]) => name);
  }
}
