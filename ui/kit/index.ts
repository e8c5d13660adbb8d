// The component kit: Radix primitives styled with Tailwind, and the sonner toast area.
import './kit.css';

export { cn } from './cn';
export { Button, type ButtonProps } from './button';
export { Card } from './card';
export { Badge } from './badge';
export { Checkbox } from './checkbox';
export { Dialog, DialogClose, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle, DialogTrigger } from './dialog';
export { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from './dropdownMenu';
export { Input, Label, Textarea } from './input';
export { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from './select';
export { Switch } from './switch';
export { Toaster, toast } from './toaster';
export { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger, WithTooltip } from './tooltip';
