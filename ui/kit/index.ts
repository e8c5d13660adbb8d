// The component kit: Radix primitives styled with Tailwind, and the sonner toast area.
import './kit.css';

export { cn } from './cn';
export { Button, type ButtonProps } from './button';
export { Card } from './card';
export { Checkbox } from './checkbox';
export { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from './dropdownMenu';
export { Toaster, toast } from './toaster';
export { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger, WithTooltip } from './tooltip';
