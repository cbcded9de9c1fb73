import { Trash2 } from 'lucide-react';

export function ClearAllButton({ onClear }: { onClear: () => void }) {
  return (
    <button type="button" className="clear-all-button" onClick={onClear}>
      <Trash2 size={14} /> Clear All
    </button>
  );
}
