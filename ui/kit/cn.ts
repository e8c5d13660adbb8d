// Joins class names, dropping empty ones; where two Tailwind classes set the same property, the later one wins,
// so a caller's `className` overrides a component's own.
import { clsx, type ClassValue } from 'clsx';
import { twMerge } from 'tailwind-merge';

export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
