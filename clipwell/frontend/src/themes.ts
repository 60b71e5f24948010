import type { ThemeId } from './types';

export interface ThemeCard {
  id: ThemeId;
  name: string;
  description: string;
  /** The three stripes of the card's swatch. */
  swatch: [string, string, string];
}

export const THEMES: ThemeCard[] = [
  {
    id: 'light',
    name: 'Saf Işık',
    description: 'Açık renk, ferah ve gündüz kullanımı için sakin.',
    swatch: ['#fff', '#e9eef6', '#1688e8'],
  },
  {
    id: 'dark',
    name: 'Gece Mavi',
    description: 'Şu anki koyu premium görünüm.',
    swatch: ['#070c14', '#0a111e', '#1688e8'],
  },
  {
    id: 'ember',
    name: 'Turuncu İmza',
    description: 'Siyah, beyaz ve turuncu vurgulu güçlü görünüm.',
    swatch: ['#080808', '#fffaf2', '#ff8a1d'],
  },
];
