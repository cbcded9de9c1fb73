import { configure } from '@testing-library/react';
import { WAIT_MS } from './settle';

// waitFor and the findBy queries give up after one second unless told otherwise: too little for a
// machine that also builds and runs other suites.
configure({ asyncUtilTimeout: WAIT_MS });

// jsdom has no media queries; the page asks for reduced motion through them.
if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}
