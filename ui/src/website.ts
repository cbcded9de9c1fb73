// The product's website and its legal pages.
export const VELMORIN_WEBSITE = 'https://velmorin.app';
export const VELMORIN_WEBSITE_DOMAIN = 'velmorin.app';
export const VELMORIN_TERMS_URL = `${VELMORIN_WEBSITE}/terms`;
export const VELMORIN_PRIVACY_URL = `${VELMORIN_WEBSITE}/privacy`;
