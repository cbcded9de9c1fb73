import { Check, ChevronDown, Languages } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { LANGUAGE_OPTIONS, language_label } from './language_options';

interface LanguageMenuProps {
  language: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onChoose: (value: string) => void;
}

// The spoken language, chosen from the content header.
export function LanguageMenu({ language, open, onOpenChange, onChoose }: LanguageMenuProps) {
  const container = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const on_press = (event: MouseEvent) => {
      if (!container.current?.contains(event.target as Node)) onOpenChange(false);
    };
    const on_key = (event: KeyboardEvent) => {
      if (event.key === 'Escape') onOpenChange(false);
    };
    document.addEventListener('mousedown', on_press);
    window.addEventListener('keydown', on_key);
    return () => {
      document.removeEventListener('mousedown', on_press);
      window.removeEventListener('keydown', on_key);
    };
  }, [open, onOpenChange]);

  return (
    <div className="language-menu" ref={container}>
      <button
        type="button"
        className="header-chip language-button"
        title="Spoken Dictation Language"
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => onOpenChange(!open)}
      >
        <Languages size={14} className="accent-icon" />
        <span data-testid="language-label">{language_label(language)}</span>
        <ChevronDown size={13} className={`chevron${open ? ' open' : ''}`} />
      </button>
      {open && (
        <div className="language-popover" role="listbox" aria-label="Spoken Dictation Language">
          {LANGUAGE_OPTIONS.map((option) => (
            <button
              key={option.value}
              type="button"
              role="option"
              aria-selected={option.value === language}
              className={`language-option${option.value === language ? ' current' : ''}`}
              onClick={() => onChoose(option.value)}
            >
              <span className="language-option-text">
                <span>{option.label}</span>
                {option.hint && <span className="language-option-hint">{option.hint}</span>}
              </span>
              {option.value === language && <Check size={14} className="accent-icon" />}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
